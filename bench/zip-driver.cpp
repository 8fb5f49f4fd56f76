// zip-driver: the zip benchmark's helper.
//   zip-driver gen DIR FILES MEAN_BYTES BIG_BYTES   FILES files in 100 folders, half of them text,
//                                                  half random bytes, and one file big.bin of
//                                                  BIG_BYTES (text and random in turns)
//   zip-driver zip ARCHIVE SOURCE                  adds every file below SOURCE to ARCHIVE (new or
//                                                  updated) as the copy task does: the engine asks
//                                                  for each file and gets its data in 64 KiB
//                                                  chunks; deflate level 6
//   zip-driver test ARCHIVE [PASSWORD]             reads every entry back through libzip, which
//                                                  checks its CRC or its authentication code

#include "engine/zip/Compressor.h"
#include "engine/zip/ZipEntryFields.h"

#include <QFileInfo>

#include <zip.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// Shared xorshift state for every random draw in gen: the seed is fixed and each draw is taken in
// program order, so the same arguments always yield the same file sizes and contents. The state
// never becomes zero, because the seed is nonzero and each xor-shift step keeps a nonzero value
// nonzero.
uint64_t gRandom = 0x9E3779B97F4A7C15ull;
uint64_t NextRandom() {
  gRandom ^= gRandom << 13;
  gRandom ^= gRandom >> 7;
  gRandom ^= gRandom << 17;
  return gRandom;
}

// Makes _out exactly _size characters long in total, not _size more. Each word and each separator
// costs one draw. About one separator in nine is a line break. The last word is cut off by the
// resize.
void AppendText(std::string& _out, size_t _size) {
  static const char* words[] = {"backup",  "script", "archive", "folder", "night", "copy",
                                "version", "task",   "file",    "log",    "run",   "zip"};
  while (_out.size() < _size) {
    _out += words[NextRandom() % 12];
    _out += (NextRandom() % 9 == 0) ? '\n' : ' ';
  }
  _out.resize(_size);
}

// Appends _size bytes after what _out already holds. Each byte is the top 8 bits of one draw.
void AppendRandom(std::string& _out, size_t _size) {
  const size_t start = _out.size();
  _out.resize(start + _size);
  for (size_t i = start; i < _out.size(); ++i)
    _out[i] = static_cast<char>(NextRandom() >> 56);
}

bool Write(const std::string& _path, const std::string& _data) {
  std::ofstream out(_path, std::ios::binary);
  out.write(_data.data(), static_cast<std::streamsize>(_data.size()));
  // False when the file could not be opened or the write failed; both show in the stream's state.
  return static_cast<bool>(out);
}

// Files go round-robin into d0 to d99 by index. Each size is drawn from 0 to 2*_mean, so the sizes
// average about _mean; with _mean 1000 they run from 0 to 2000. Even indexes get text and odd ones
// random bytes.
int Generate(const std::string& _dir, uint64_t _files, uint64_t _mean, uint64_t _big) {
  std::filesystem::create_directories(_dir);
  for (uint64_t i = 0; i < _files; ++i) {
    const std::string folder = _dir + "/d" + std::to_string(i % 100);
    std::filesystem::create_directories(folder);
    std::string data;
    const size_t size = NextRandom() % (2 * _mean + 1);
    if (i % 2 == 0)
      AppendText(data, size);
    else
      AppendRandom(data, size);
    if (!Write(folder + "/f" + std::to_string(i) + ".dat", data))
      return 1;
  }
  std::ofstream big(_dir + "/big.bin", std::ios::binary);
  std::string block;
  for (uint64_t done = 0, n = 0; done < _big; ++n) {
    // big.bin is written in 1 MiB blocks with a shorter last one. For example, _big of 2.5 MiB
    // gives a text MiB, a random MiB, then half a MiB of text. With _big 0 the file is left empty.
    const size_t size = std::min<uint64_t>(1 << 20, _big - done);
    block.clear();
    if (n % 2 == 0)
      AppendText(block, size);
    else
      AppendRandom(block, size);
    big.write(block.data(), static_cast<std::streamsize>(size));
    done += size;
  }
  // Only the stream's final state is checked, so any failed block write makes the result 1.
  return big ? 0 : 1;
}

// Entry is the path relative to SOURCE, which becomes the name inside the archive. Path is the
// file to read the data from.
struct TFile {
  std::string Path;
  std::string Entry;
  int64_t Size;
  int64_t Modified;
};

// All files are listed first; the compressor then pulls them one by one through the callback. A
// query event takes the next file in list order and stores its index in UserValue, and data events
// use that index to find which file to read.
int Zip(const std::string& _archive, const std::string& _source) {
  std::vector<TFile> files;
  const std::filesystem::path root(_source);
  for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
    if (!item.is_regular_file())
      continue;
    struct stat st {};
    ::stat(item.path().c_str(), &st);
    files.push_back({item.path().string(), item.path().lexically_relative(root).string(),
                     st.st_size,
                     FileTimeFromUnixSeconds(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 100});
  }
  TCompressor compressor;
  compressor.SetFileName(QString::fromStdString(_archive));
  compressor.SetTempFolder(QFileInfo(QString::fromStdString(_archive)).absolutePath());
  compressor.Handle()->SetEventsToTrigger(kZipProcessorEvents);
  TCompressorSourceFileReader reader(65536);
  size_t next = 0;
  int64_t open = -1;
  compressor.SetCallbackProc([&](int _event, TZipEvent& _record) {
    // Once every file has been handed out, a query event leaves the record as it came.
    if (_event == zeQueryFile && next < files.size()) {
      const TFile& file = files[next];
      _record.FileName = QString::fromStdString(file.Entry);
      _record.UserValue = static_cast<int64_t>(next++);
      _record.Attributes = 0x20;
      _record.LastModified = file.Modified;
      _record.Size = file.Size;
    } else if (_event == zeFileData) {
      // The reader is reopened only when the index changes, so consecutive data events for one
      // file continue from where its last chunk ended. The starting value -1 makes the first event
      // open a file.
      if (open != _record.UserValue) {
        reader.SetFileName(QString::fromStdString(files[_record.UserValue].Path));
        open = _record.UserValue;
      }
      if (reader.Read()) {
        _record.Buffer = reader.Data();
        _record.BufferSize = reader.DataSize();
        _record.EndOfData = reader.Eof();
      }
    }
  });
  if (!compressor.Compress()) {
    std::fprintf(stderr, "zip failed: %s\n", compressor.ErrorMessage().toLocal8Bit().constData());
    return 1;
  }
  std::printf("%zu files zipped\n", files.size());
  return 0;
}

// Each entry is read to its end in 1 MiB reads. It passes when the read loop ends at 0 rather than
// at an error (-1), the close succeeds, and the bytes read equal the uncompressed size from
// zip_stat_index.
int Test(const char* _archive, const char* _password) {
  int error = 0;
  zip_t* archive = zip_open(_archive, ZIP_RDONLY, &error);
  if (archive == nullptr) {
    std::fprintf(stderr, "%s: cannot open (%d)\n", _archive, error);
    return 1;
  }
  // Without a password, encrypted entries fail to open or read and count as failures.
  if (_password != nullptr)
    zip_set_default_password(archive, _password);
  int failed = 0;
  std::vector<char> buffer(1 << 20);
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    zip_stat_t st;
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    bool ok = file != nullptr;
    if (ok) {
      zip_int64_t total = 0;
      zip_int64_t n = 0;
      while ((n = zip_fread(file, buffer.data(), buffer.size())) > 0)
        total += n;
      ok = zip_fclose(file) == 0 && n == 0 &&
           zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
           static_cast<zip_uint64_t>(total) == st.size;
    }
    if (!ok) {
      std::fprintf(stderr, "%s: entry %lld does not read back\n", _archive,
                   static_cast<long long>(i));
      ++failed;
    }
  }
  // The archive was opened read-only, so it is closed without writing anything.
  zip_discard(archive);
  std::printf("%lld entries read back, %d failed\n", static_cast<long long>(count), failed);
  return failed == 0 ? 0 : 1;
}

// Base-10 parse: text that is not a number gives 0, and anything after the digits is ignored.
uint64_t Number(const char* _text) {
  return std::strtoull(_text, nullptr, 10);
}

} // namespace

// Each command needs its exact argument count. Anything else prints the usage and exits with 2.
int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "gen" && argc == 6)
    return Generate(argv[2], Number(argv[3]), Number(argv[4]), Number(argv[5]));
  if (command == "zip" && argc == 4)
    return Zip(argv[2], argv[3]);
  if (command == "test" && (argc == 3 || argc == 4))
    return Test(argv[2], argc == 4 ? argv[3] : nullptr);
  std::fprintf(stderr, "usage: zip-driver gen DIR FILES MEAN_BYTES BIG_BYTES\n"
                       "       zip-driver zip ARCHIVE SOURCE\n"
                       "       zip-driver test ARCHIVE [PASSWORD]\n");
  return 2;
}
