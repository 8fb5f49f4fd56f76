#include "engine/copy/MaskList.h"

#include "tests/common/PrintQString.h"

#include <gtest/gtest.h>

namespace {

struct TMaskCase {
  const char* Masks;
  const char* Folder; // with a trailing "/"
  int VolumeRoot;     // length of the folder's mount point ("/media/usb" = 10), 0 for "/"
  const char* Name;
  const char* Matched; // nullptr: no mask matches
};

class MaskListCases : public ::testing::TestWithParam<TMaskCase> {};

TEST_P(MaskListCases, FirstMatchingMaskWins) {
  const TMaskCase& c = GetParam();
  TMaskList list;
  list.PopulateFromOption(QString::fromUtf8(c.Masks), QString());
  QString matched;
  const bool match =
      list.Match({QString::fromUtf8(c.Folder), c.VolumeRoot}, QString::fromUtf8(c.Name), matched);
  EXPECT_EQ(match, c.Matched != nullptr);
  EXPECT_EQ(matched, c.Matched != nullptr ? QString::fromUtf8(c.Matched) : QString());
}

INSTANTIATE_TEST_SUITE_P(
    Masks, MaskListCases,
    ::testing::Values(
        // A mask without a delimiter tests the name in every folder, ignoring case.
        TMaskCase{"thumbs.db", "/home/ann/pics/", 0, "Thumbs.DB", "thumbs.db"},
        TMaskCase{"*.tmp", "/data/", 0, "a.tmp.txt", nullptr},
        TMaskCase{"*.TMP", "/data/", 0, "a.b.tmp", "*.TMP"},
        TMaskCase{"?.txt", "/data/", 0, "ab.txt", nullptr},
        TMaskCase{"report-[0-9][!a].doc", "/d/", 0, "Report-7b.doc", "report-[0-9][!a].doc"},
        TMaskCase{"report-[0-9][!a].doc", "/d/", 0, "report-7a.doc", nullptr},
        TMaskCase{"[abc", "/d/", 0, "[abc", "[abc"}, // an open set is a plain character
        TMaskCase{"*.*", "/d/", 0, "Makefile", "*.*"},
        TMaskCase{"ÄPFEL*", "/d/", 0, "äpfel.txt", "ÄPFEL*"},
        // A leading delimiter: the path from the volume's root, or the whole path.
        TMaskCase{"\\pagefile.sys", "/", 0, "pagefile.sys", "\\pagefile.sys"},
        TMaskCase{"\\pagefile.sys", "/media/usb/", 10, "pagefile.sys", "\\pagefile.sys"},
        TMaskCase{"\\pagefile.sys", "/media/usb/sub/", 10, "pagefile.sys", nullptr},
        TMaskCase{"/Temp/*", "/media/usb/temp/deep/", 10, "x", "/Temp/*"},
        TMaskCase{"/home/ann/.cache", "/home/ann/", 5, ".cache", "/home/ann/.cache"},
        // A delimiter elsewhere: the whole path; "*" runs across delimiters.
        TMaskCase{"*/cache/*", "/home/ann/cache/", 0, "x.bin", "*/cache/*"},
        TMaskCase{"*\\build\\*.o", "/src/build/lib/", 0, "a.o", "*\\build\\*.o"},
        // The first mask that matches is the one named.
        TMaskCase{"*.log; x*  ;;*.txt", "/d/", 0, "x.txt", "x*"},
        TMaskCase{"", "/d/", 0, "x", nullptr}));

TEST(MaskListTest, BlankMaskTakesTheDefault) {
  TMaskList list;
  list.PopulateFromOption(QStringLiteral("  "), QStringLiteral("*"));
  EXPECT_EQ(list.Texts(), QStringList{QStringLiteral("*")});
  EXPECT_TRUE(list.Match({QStringLiteral("/"), 0}, u"anything"));
}

TEST(MaskListTest, StarsBacktrackWithoutBlowingUp) {
  // A pathological mask against a long name must stay linear-ish, not exponential.
  TFileMask mask(QStringLiteral("*a*a*a*a*a*a*a*a*b"));
  const QString name(5000, u'a');
  EXPECT_FALSE(mask.Matches(name));
  EXPECT_TRUE(mask.Matches(name + u'b'));
}

} // namespace
