/*
 * Builds the option stores the grid tests draw: a parent store of five inheriting options, and a
 * child store whose groups and options cover each case the grid handles differently. TGridStore
 * reads the parent store's fields, so the parent must be built first, and it hands each of its
 * inheriting options the parent's option of the same name as parent. Within the child store an
 * option joins the group created last before it, so the order of the constructor's calls decides
 * the grouping. The child keeps a pointer to every group and option a test uses, except the one
 * option inside the invisible group.
 */
#pragma once

// A small option store shaped like a task's: collapsible groups at two indents, a group that
// cannot collapse, an invisible group and option, options without a group, and one option of
// each kind the grid draws differently (text, Boolean, enumeration, set, colour, secret,
// required). Its inheriting options have parents in a second store, as a copy task's have in the
// script options.

#include "foundation/KestOptionStore.h"

#include <QString>

// Its options are created with a null parent; TGridStore passes them to its own inheriting options
// as their parents.
struct TGridParentStore {
  TOptionStore Store;
  TInheritingStringOption* Folder =
      Store.CreateInheritingStringOption(nullptr, false, QStringLiteral("/srv/backup"),
                                         QStringLiteral("Folder"), QStringLiteral("Folder"), 0);
  TInheritingBooleanOption* Verify = Store.CreateInheritingBooleanOption(
      nullptr, false, true, QStringLiteral("Verify"), QStringLiteral("Verify"), 0);
  TInheritingStringOption* Masks = Store.CreateInheritingStringOption(
      nullptr, false, QString(), QStringLiteral("Masks"), QStringLiteral("Masks"), 0);
  TInheritingStringOption* Password = Store.CreateInheritingStringOption(
      nullptr, false, QString(), QStringLiteral("Password"), QStringLiteral("Password"), 0);
  TInheritingIntegerOption* Mode = Store.CreateInheritingIntegerOption(
      nullptr, false, 0, QStringLiteral("Mode"), QStringLiteral("Mode"), 0);
};

class TGridStore {
public:
  explicit TGridStore(TGridParentStore& _parent) {
    General = Store.NewGroup(QStringLiteral("General"), QStringLiteral("General"), 0, 0);
    General->SetCanCollapse(true);
    Name = Store.CreateStringOption(QString(), QStringLiteral("Name"), QStringLiteral("Name"), 0);
    Enabled =
        Store.CreateBooleanOption(true, QStringLiteral("Enabled"), QStringLiteral("Enabled"), 0);

    Copy = Store.NewGroup(QStringLiteral("Copy"), QStringLiteral("Copy"), 0, 0);
    Copy->SetCanCollapse(true);
    // Folder and Verify pass true as the second argument where Mode, Masks and Password pass
    // false, so the store holds both settings of that flag.
    Folder = Store.CreateInheritingStringOption(_parent.Folder, true, QString(),
                                                QStringLiteral("Folder"),
                                                QStringLiteral("Destination folder"), 0);
    Folder->AddOptionListFlags({flPathEllipsis, flShowEditButton});
    Verify = Store.CreateInheritingBooleanOption(
        _parent.Verify, true, true, QStringLiteral("Verify"), QStringLiteral("Verify copies"), 0);
    Mode = Store.CreateInheritingIntegerOption(_parent.Mode, false, 0, QStringLiteral("Mode"),
                                               QStringLiteral("Copy mode"), 0);
    // Values 0 to 2 together with flValueStringsOnly make Mode the enumeration option.
    Mode->AddValueString(0, QStringLiteral("Plain copy"), QStringLiteral("plain"));
    Mode->AddValueString(1, QStringLiteral("Mirror"), QStringLiteral("mirror"));
    Mode->AddValueString(2, QStringLiteral("Zip archive"), QStringLiteral("zip"));
    Mode->AddOptionListFlags({flValueStringsOnly});

    // Filters and Zip pass 1 where General, Copy and Hidden pass 0, which gives the store its
    // groups at the second indent.
    Filters = Store.NewGroup(QStringLiteral("Filters"), QStringLiteral("Filters"), 1, 0);
    Filters->SetCanCollapse(true);
    Masks =
        Store.CreateInheritingStringOption(_parent.Masks, false, QString(), QStringLiteral("Masks"),
                                           QStringLiteral("Include masks"), 0);
    // Masks is the only option flagged as required, and neither it nor its parent has a default
    // text.
    Masks->AddOptionListFlags({flValueRequired});
    Attributes =
        Store.CreateSetOption({}, QStringLiteral("Attributes"), QStringLiteral("Attributes"), 0);
    Attributes->AddValueString(1, QStringLiteral("Read-only"), QStringLiteral("readonly"));
    Attributes->AddValueString(2, QStringLiteral("Hidden"), QStringLiteral("hidden"));
    Attributes->AddOptionListFlags({flSpaceShowsPopup, flValueStringsOnly});

    // Zip never calls SetCanCollapse, which makes it the group that cannot collapse.
    Zip = Store.NewGroup(QStringLiteral("Zip"), QStringLiteral("Zip archives"), 1, 0);
    Password = Store.CreateInheritingStringOption(_parent.Password, false, QString(),
                                                  QStringLiteral("Password"),
                                                  QStringLiteral("Zip password"), 0);
    // SetSecret makes Password the secret option; Colour, created right after, also falls into the
    // Zip group.
    Password->SetSecret(true);
    Colour =
        Store.CreateColorOption(0x000080, QStringLiteral("Colour"), QStringLiteral("Colour"), 0);

    Hidden = Store.NewGroup(QStringLiteral("Hidden"), QStringLiteral("Hidden"), 0, 0);
    Hidden->SetVisible(false);
    // Not kept in a member; it exists only to sit inside the invisible group.
    Store.CreateStringOption(QString(), QStringLiteral("InHidden"), QStringLiteral("In hidden"), 0);

    // Without this reset Note and Invisible would join the Hidden group instead of standing
    // without a group.
    Store.SetCurrentGroup(nullptr);
    Note = Store.CreateStringOption(QString(), QStringLiteral("Note"), QStringLiteral("Note"), 0);
    Invisible = Store.CreateStringOption(QString(), QStringLiteral("Invisible"),
                                         QStringLiteral("Invisible"), 0);
    Invisible->SetVisible(false);
  }

  TOptionStore Store;
  TOptionGroup* General = nullptr;
  TStringOption* Name = nullptr;
  TBooleanOption* Enabled = nullptr;
  TOptionGroup* Copy = nullptr;
  TInheritingStringOption* Folder = nullptr;
  TInheritingBooleanOption* Verify = nullptr;
  TInheritingIntegerOption* Mode = nullptr;
  TOptionGroup* Filters = nullptr;
  TInheritingStringOption* Masks = nullptr;
  TSetOption* Attributes = nullptr;
  TOptionGroup* Zip = nullptr;
  TInheritingStringOption* Password = nullptr;
  TColorOption* Colour = nullptr;
  TOptionGroup* Hidden = nullptr;
  TStringOption* Note = nullptr;
  TStringOption* Invisible = nullptr;
};
