// zt_textgen <master list> <table source> <ids header>
// Builds the built-in text table and the text-number constants from the master list of texts.
// Exit codes: 0 done, 1 the master list has errors (each printed as file:line: message),
// 2 wrong arguments or a file that cannot be read or written.

#include "tools/textgen/TextGen.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>

namespace {

std::optional<std::string> ReadWholeFile(const std::filesystem::path& _path) {
  std::ifstream in(_path, std::ios::binary);
  if (!in)
    return std::nullopt;
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad())
    return std::nullopt;
  return content.str();
}

// Leaves an unchanged output untouched, so that the build's restat skips dependent compiles;
// a changed one is written to a temporary file first and renamed over the old one.
bool WriteIfChanged(const std::filesystem::path& _path, const std::string& _content) {
  if (const auto old = ReadWholeFile(_path); old && *old == _content)
    return true;
  std::error_code ec;
  std::filesystem::create_directories(_path.parent_path(), ec);
  const std::filesystem::path temporary = _path.string() + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << _content;
    out.flush();
    if (!out) {
      std::filesystem::remove(temporary, ec);
      return false;
    }
  }
  std::filesystem::rename(temporary, _path, ec);
  if (ec) {
    std::filesystem::remove(temporary, ec);
    return false;
  }
  return true;
}

} // namespace

int main(int _argc, char** _argv) {
  if (_argc != 4) {
    std::cerr << "usage: zt_textgen <master list> <table source> <ids header>\n";
    return 2;
  }
  const std::filesystem::path masterPath = _argv[1];
  const auto content = ReadWholeFile(masterPath);
  if (!content) {
    std::cerr << masterPath.string() << ": cannot read the master list\n";
    return 2;
  }

  const textgen::TParseResult parsed = textgen::ParseMasterList(*content, masterPath.string());
  if (!parsed.Errors.empty()) {
    for (const std::string& error : parsed.Errors)
      std::cerr << error << '\n';
    return 1;
  }

  const std::string sourceName = masterPath.filename().string();
  const textgen::TBuiltTable table = textgen::BuildTable(parsed.Entries);
  if (!WriteIfChanged(_argv[2], textgen::RenderTableSource(table, sourceName)) ||
      !WriteIfChanged(_argv[3], textgen::RenderIdsHeader(parsed.Entries, table, sourceName))) {
    std::cerr << "zt_textgen: cannot write the generated files\n";
    return 2;
  }
  return 0;
}
