// xra create and encode.
#include <inttypes.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "package/encoder.h"
#include "package/package.h"
#include "package/wholefile.h"
#include "package/writer.h"
#include "platform/platform.h"
#include "tools/xra/xra.h"

namespace {

// Below this much input a run is over before a progress line would help.
constexpr uint64_t kProgressThreshold = 4u << 20;
// The most jobs -j takes, and the most it takes unasked. Memory grows with the jobs, never with
// the files: each job holds an encoder block or two and the parse of one, some 20 to 25 MiB at the
// maximum level, and a streamed large one has one small member at most beside it; so the
// default stays well below 256 MiB on any machine, and -j 16 asks for some 330 MiB.
constexpr uint32_t kMaxJobs = 16;
constexpr uint32_t kDefaultJobsMax = 8;
// Small members compressed at once while a large one is streamed.
constexpr uint32_t kBesideStream = 1;

const char kCreateHelp[] =
    "usage: xra create PACKAGE [--level fast|default|max] [--store] [--stored-directory]\n"
    "                  [--time YYYY-MM-DDTHH:MM:SSZ] [-j N] FILE...\n"
    "\n"
    "Builds PACKAGE from the FILEs, one member per file in the order given, each with its\n"
    "file's last-write time. A member is named by the last component of its FILE; the name is\n"
    "converted from the terminal's encoding to code page 932, which is what the package stores\n"
    "and what the updater matches. A member is stored compressed unless compressing does not\n"
    "make it smaller, and then it is stored as it is.\n"
    "\n"
    "  --level fast|default|max  how hard to compress (default: default). max finds the\n"
    "                            smallest stream the format allows and is the slowest\n"
    "  --store                   store every member as it is\n"
    "  --stored-directory        store the directory as it is; otherwise it is compressed,\n"
    "                            unless compressing does not make it smaller\n"
    "  --time YYYY-MM-DDTHH:MM:SSZ\n"
    "                            give every member this last-write time (UTC, from 1601 on)\n"
    "                            instead of its file's, so that the same files make the same\n"
    "                            package whatever their files' times\n"
    "  -j N, --jobs N            compress on N threads at once, 1 to 16 (default: the number\n"
    "                            of cores, at most 8): small members side by side, a large one\n"
    "                            in blocks.\n"
    "                            The package's bytes are the same for every N; the memory\n"
    "                            taken grows with N (some 20 to 25 MiB a job at max)\n"
    "\n"
    "Refuses, naming the file and writing nothing: a name longer than 14 bytes in code page\n"
    "932 (a Japanese character counts two); a name that Windows could not write as a plain\n"
    "file name (empty, '.' or '..', holding '/', '\\', ':', '<', '>', '\"', '|', '?', '*' or a\n"
    "control character, ending in a dot or a space, or a device name such as CON, NUL.TXT or\n"
    "COM1) or that has no form in code page 932; two names that are equal as the updater\n"
    "compares them (without regard to case, fullwidth letters too); a file that cannot be read\n"
    "or is not a regular file (a folder, a pipe, a device); PACKAGE itself as a FILE; and files\n"
    "or a package of 4 GiB or more, before any file is read; a file whose size changes while\n"
    "it is packed. Files are read in pieces and the package is written as it is made, so the\n"
    "memory taken does not grow with the files' sizes; it goes into a new temporary file\n"
    "beside PACKAGE that takes its place only once whole, so a failed or interrupted run\n"
    "leaves an existing PACKAGE as it was, with its permissions.\n";

const char kEncodeHelp[] =
    "usage: xra encode IN OUT [--level fast|default|max]\n"
    "\n"
    "Compresses the file IN into one raw stream (the format of a compressed member) in the\n"
    "file OUT; 'xra decode' expands it again. The level is as for 'xra create'. OUT is written\n"
    "whole and then put in place.\n";

// A function, not an expression, so that a 32-bit build does not warn that it cannot fail.
bool Fits32(uint64_t value) { return value <= 0xFFFFFFFFull; }

}  // namespace

bool ParseLevel(const char* text, int* level) {
  if (strcmp(text, "fast") == 0) {
    *level = EncodeFast;
  } else if (strcmp(text, "default") == 0) {
    *level = EncodeDefault;
  } else if (strcmp(text, "max") == 0) {
    *level = EncodeMax;
  } else {
    return false;
  }
  return true;
}

namespace {

// "YYYY-MM-DDTHH:MM:SSZ", a UTC time from 1601 on, as a Windows file time (100 ns ticks since
// 1601-01-01). Exactly that form: no fraction, no offset, every field in its calendar range.
bool ParseMemberTime(const char* text, uint64_t* ticks) {
  static const char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
  for (size_t i = 0; i < sizeof kForm; i++) {
    // The terminating zero is compared too: a longer text fails on it, a shorter one on its own
    // end, before anything past that end is read.
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == 'd' ? !digit : text[i] != kForm[i]) return false;
  }
  auto field = [text](int at, int width) {
    uint32_t value = 0;
    for (int i = 0; i < width; i++) value = value * 10 + static_cast<uint32_t>(text[at + i] - '0');
    return value;
  };
  const uint32_t year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const uint32_t hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  static const uint32_t kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (year < 1601 || month < 1 || month > 12 || day < 1 ||
      day > kMonthDays[month - 1] + (month == 2 && leap ? 1 : 0) || hour > 23 || minute > 59 ||
      second > 59) {
    return false;
  }
  // Whole years since 1601, then the months of this one: 1601 starts a 400-year cycle, so the
  // leap days before `year` are counted from it directly.
  const uint64_t years = year - 1601;
  uint64_t days = years * 365 + years / 4 - years / 100 + years / 400;
  for (uint32_t m = 1; m < month; m++) days += kMonthDays[m - 1] + (m == 2 && leap ? 1 : 0);
  days += day - 1;
  *ticks = ((days * 24 + hour) * 60 + minute) * 60 + second;
  *ticks *= 10000000u;
  return true;
}

// A line on stderr that rewrites itself, shown only when stderr is a terminal and there is
// enough input for the wait to be noticed. Members are compressed on several threads at once, so
// each adds what it has dealt with since its last report and the line shows the sum; it never
// goes back, and reaches the total when the last member is done.
class ProgressLine {
 public:
  void Start(uint64_t totalBytes) {
    total_ = totalBytes;
    shown_ = totalBytes >= kProgressThreshold && StderrIsTerminal();
  }
  void Add(uint64_t bytes) {
    const uint64_t done = done_.fetch_add(bytes) + bytes;
    if (!shown_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!shown_) return;  // ended meanwhile
    // A thread that added earlier may print after one that added later: the larger sum stands.
    // A line a megabyte (or a percent) on from the last keeps the terminal from being flooded.
    if (done <= printed_ || (done >> 20 == printed_ >> 20 && Percent(done) == Percent(printed_) &&
                             done != total_)) {
      return;
    }
    printed_ = done;
    fprintf(stderr, "\rxra: compressing %3u%% (%" PRIu64 " of %" PRIu64 " MB)", Percent(done),
            done >> 20, total_ >> 20);
    fflush(stderr);
  }
  // Clears the line, before a message or at the end; nothing is shown after it.
  void End() {
    std::lock_guard<std::mutex> lock(mutex_);
    // Spaces rather than an erase sequence, which not every Windows console knows.
    if (shown_) fprintf(stderr, "\r%50s\r", "");
    shown_ = false;
  }

 private:
  unsigned Percent(uint64_t done) const {
    return total_ == 0 ? 100 : static_cast<unsigned>(done * 100 / total_);
  }
  std::atomic<bool> shown_{false};
  uint64_t total_ = 0;
  std::atomic<uint64_t> done_{0};
  std::mutex mutex_;
  uint64_t printed_ = 0;
};

// One member's share of the progress line. The encoder reports how far into the member it is;
// a member that is compressed and then stored after all, or copied, reports the same bytes
// again, so only what goes past the furthest report so far is added.
class MemberProgress {
 public:
  explicit MemberProgress(ProgressLine* line) : line_(line) {}
  void Reach(uint32_t bytesDone) {
    uint32_t before = reached_.load();
    while (bytesDone > before && !reached_.compare_exchange_weak(before, bytesDone)) {
    }
    if (bytesDone > before) line_->Add(bytesDone - before);
  }
  EncodeProgress Encoder() { return EncodeProgress{&MemberProgress::Report, this}; }

 private:
  static void Report(void* context, uint32_t bytesDone) {
    static_cast<MemberProgress*>(context)->Reach(bytesDone);
  }
  ProgressLine* line_;
  std::atomic<uint32_t> reached_{0};
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// A file's size and last-write time; says what is wrong and returns false when the file cannot
// be opened or is no ordinary file of less than 4 GiB.
bool StatMemberFile(const std::string& path, uint32_t* size, uint64_t* time) {
  PlatFile file = PlatOpenRead(path.c_str());
  if (file == nullptr) {
    Fail("%s: cannot open the file: %s", path.c_str(), Reason(PlatLastError()).c_str());
    return false;
  }
  bool ok = false;
  if (!PlatFileSize(file, size)) {
    Fail("%s: cannot take its size (%s); a file of 4 GiB or more does not fit a package",
         path.c_str(), Reason(PlatLastError()).c_str());
  } else if (!PlatGetFileTimes(file, nullptr, nullptr, time)) {
    Fail("%s: cannot read its last-write time: %s", path.c_str(), Reason(PlatLastError()).c_str());
  } else {
    ok = true;
  }
  PlatCloseFile(file);
  return ok;
}

// A member's file read from start to end in pieces, held to the `expected` count of bytes that
// its size was when the sizes were checked: a file that is another size when it is opened, that
// ends early or goes on past that size (one growing, or of /proc, whose size says 0) is refused,
// as a file read whole would be. What is wrong is kept in message(), for the thread that writes
// the package to say in the members' order.
class MemberReader {
 public:
  // `expected` and `written` are the size and last-write time the file had when the sizes were
  // checked: a file rewritten since, even in place at the same size, is refused.
  MemberReader(const std::string& path, uint32_t expected, uint64_t written)
      : path_(path), expected_(expected), written_(written) {}
  MemberReader(const MemberReader&) = delete;
  MemberReader& operator=(const MemberReader&) = delete;
  ~MemberReader() { PlatCloseFile(file_); }

  bool Open() {
    file_ = PlatOpenRead(path_.c_str());
    uint32_t size = 0;
    if (file_ == nullptr || !PlatFileSize(file_, &size)) return Failed(PlatLastError());
    if (size != expected_) {
      message_ = Format("%s: the file changed while the package was made (%u bytes, then %u)",
                        path_.c_str(), static_cast<unsigned>(expected_),
                        static_cast<unsigned>(size));
      return false;
    }
    return SameTime();
  }
  // The next `count` bytes, all of them.
  bool Read(uint8_t* buffer, uint32_t count) {
    while (count > 0) {
      uint32_t done = 0;
      if (!PlatReadFile(file_, buffer, count, &done)) return Failed(PlatLastError());
      if (done == 0) return Failed(PlatErrorSizeChanged);
      buffer += done;
      count -= done;
    }
    return true;
  }
  // After the last expected byte: the file must end there.
  bool Finish() {
    uint8_t more = 0;
    uint32_t beyond = 0;
    if (!PlatReadFile(file_, &more, 1, &beyond)) return Failed(PlatLastError());
    if (beyond != 0) return Failed(PlatErrorSizeChanged);
    return SameTime();
  }
  const std::string& message() const { return message_; }

  static bool ReadFor(void* context, uint8_t* buffer, uint32_t count) {
    return static_cast<MemberReader*>(context)->Read(buffer, count);
  }

 private:
  bool Failed(uint32_t error) {
    message_ = Format("%s: cannot read the file: %s", path_.c_str(), Reason(error).c_str());
    return false;
  }
  // A write to the file since its time was taken moves its last-write time.
  bool SameTime() {
    uint64_t now = 0;
    if (!PlatGetFileTimes(file_, nullptr, nullptr, &now)) return Failed(PlatLastError());
    if (now != written_) {
      message_ = Format("%s: the file changed while the package was made (written to at %s)",
                        path_.c_str(), FormatFileTime(now).c_str());
      return false;
    }
    return true;
  }
  std::string path_;
  uint32_t expected_;
  uint64_t written_;
  PlatFile file_ = nullptr;
  std::string message_;
};

// Where the package's bytes go, in order: each member's bytes follow the last, but a member that
// is stored after all is written again from its start, and the header last of all at the start.
class PackageOutput {
 public:
  virtual ~PackageOutput() = default;
  virtual bool Write(const void* data, uint32_t count) = 0;
  virtual bool Seek(uint32_t offset) = 0;
  // What failed, as PlatLastError gives it.
  virtual uint32_t error() const = 0;
};

class ImageOutput : public PackageOutput {
 public:
  explicit ImageOutput(std::vector<uint8_t>* image) : image_(image) { image_->clear(); }
  bool Write(const void* data, uint32_t count) override {
    if (count == 0) return true;
    const size_t end = position_ + count;
    if (end > image_->size()) image_->resize(end);
    memcpy(image_->data() + position_, data, count);
    position_ = end;
    return true;
  }
  bool Seek(uint32_t offset) override {
    position_ = offset;
    return true;
  }
  uint32_t error() const override { return 0; }

 private:
  std::vector<uint8_t>* image_;
  size_t position_ = 0;
};

// The package written as it is made into a new temporary file beside `path` (the whole-file
// writer's own, which the signal handler removes), which takes the place of `path` only once it
// is whole; a failed or interrupted run leaves nothing behind and `path` as it was.
class TemporaryOutput : public PackageOutput {
 public:
  explicit TemporaryOutput(const char* path) : path_(path) {}
  TemporaryOutput(const TemporaryOutput&) = delete;
  TemporaryOutput& operator=(const TemporaryOutput&) = delete;
  ~TemporaryOutput() override {
    if (open_) AbandonReplaceFile(&file_);
  }

  bool Create() {
    open_ = BeginReplaceFile(&file_, path_, nullptr, &error_) != 0;
    return open_;
  }
  bool Write(const void* data, uint32_t count) override {
    return WriteReplaceFile(&file_, data, count, &error_) != 0;
  }
  // Back to a member that is stored after all, and to the header at the end.
  bool Seek(uint32_t offset) override {
    if (PlatSeekFile(file_.file, offset)) return true;
    error_ = PlatLastError();
    return false;
  }
  uint32_t error() const override { return error_; }
  // Puts the finished package in place of `path`.
  bool Commit() {
    open_ = false;
    return FinishReplaceFile(&file_, &error_) != 0;
  }

 private:
  const char* path_;
  ReplaceFile file_;
  bool open_ = false;
  uint32_t error_ = 0;
};

// Members up to one encoder block are compressed whole, each on one thread, several at once into
// memory; a larger one is streamed through the encoder, which parses its blocks on every job.
// The bytes are the same either way; the split only keeps every job busy and the memory held to
// a few blocks a job.
constexpr uint32_t kWholeMemberMax = kEncodeBlockSize;
// The pieces files are copied in when stored.
constexpr uint32_t kCopyPiece = 1u << 20;

// A member compressed whole by a worker: its stored bytes (the stream, or the content when the
// stream is no smaller), or what went wrong.
struct WholeMember {
  bool compressed = false;
  std::vector<uint8_t> stored;
  std::string message;
};

// Takes a compressed stream into the package, but refuses (and so ends the encoding) the bytes
// that would make it as long as the member: such a member is stored instead, over the bytes
// already written, and nothing of the stream is left past the member's own length.
struct CappedSink {
  PackageOutput* output;
  uint32_t limit;  // the member's size
  uint64_t written = 0;
  bool capped = false;

  static bool Write(void* context, const uint8_t* data, uint32_t count) {
    CappedSink* sink = static_cast<CappedSink*>(context);
    if (sink->written + count >= sink->limit) {
      sink->capped = true;
      return false;
    }
    if (!sink->output->Write(data, count)) return false;
    sink->written += count;
    return true;
  }
};

// Checks every name and every file's size before anything is read, then streams the package to
// `output`: the header's room, each member in order, padded to 16, the directory, then the
// header. Members that fit one encoder block are compressed ahead by up to `jobs` workers, at
// most `jobs` of them held in memory; a larger one goes through the encoder's own threads. The
// memory is then some blocks a job, whatever the files' sizes.
class Packer {
 public:
  Packer(const std::vector<std::string>& files, const PackOptions& options, const char* output)
      : files_(files), options_(options), output_(output),
        label_(output != nullptr ? output : "the package"),
        jobs_(options.jobs < 1 ? 1 : options.jobs) {}
  ~Packer() { StopWorkers(); }

  // Every check that needs no file's content. False after saying what is wrong.
  bool Check();
  // Writes the package; false after saying what is wrong. `packageSize` is its size in bytes.
  bool Write(PackageOutput* out, uint32_t* packageSize);
  uint64_t inputBytes() const { return total_; }

 private:
  bool Whole(size_t i) const { return !options_.store && sizes_[i] <= kWholeMemberMax; }
  void StartWorkers();
  void StopWorkers();
  void WorkerLoop();
  void CompressWhole(size_t i, WholeMember* result);
  bool Copy(size_t i, PackageOutput* out, uint32_t* stored);
  bool Stream(size_t i, PackageOutput* out, uint32_t start, uint32_t* stored, bool* compressed);
  bool WriteFailed(PackageOutput* out) {
    return Refuse("%s: cannot write the file: %s", label_, Reason(out->error()).c_str());
  }
  // Says what is wrong, on a line of its own: the progress line is cleared first. Returns false.
  bool Refuse(const char* format, ...) __attribute__((format(printf, 2, 3)));

  const std::vector<std::string>& files_;
  const PackOptions& options_;
  const char* output_;
  const char* label_;
  const uint32_t jobs_;
  std::vector<PackageEntry> entries_;
  std::vector<uint32_t> sizes_;
  std::vector<uint64_t> written_;  // each file's last-write time when its size was taken
  uint64_t total_ = 0;
  ProgressLine progress_;
  std::vector<std::unique_ptr<MemberProgress>> memberProgress_;

  // The workers' shared state, under mutex_.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread> workers_;
  std::vector<std::unique_ptr<WholeMember>> results_;
  size_t nextToTake_ = 0;
  size_t nextToWrite_ = 0;
  bool stopping_ = false;
  // A large member is being streamed on every job: meanwhile one worker at most compresses a
  // small member (which takes up a job the encoder leaves idle, its last block parsed alone),
  // and the stream starts only once no more are busy, so that the two hold little memory at
  // once.
  bool streaming_ = false;
  uint32_t busy_ = 0;
};

bool Packer::Check() {
  entries_.assign(files_.size(), PackageEntry());
  std::unordered_map<std::string, size_t> byName;  // folded name -> first file with it
  for (size_t i = 0; i < files_.size(); i++) {
    const std::string native = LastPathComponent(files_[i]);
    std::string name;
    if (!NameToPackage(native, &name)) {
      Fail("%s: the name '%s' has no form in code page 932", files_[i].c_str(), native.c_str());
      return false;
    }
    if (const char* problem = PlainNameProblem(name)) {
      Fail("%s: refusing the member name '%s': %s", files_[i].c_str(), native.c_str(), problem);
      return false;
    }
    if (name.size() > kMemberNameMax) {
      // Fail checks its format as the Windows C library's printf, which knows no %zu.
      Fail("%s: the name '%s' takes %u bytes in code page 932; a member name holds at most %u",
           files_[i].c_str(), native.c_str(), static_cast<unsigned>(name.size()),
           static_cast<unsigned>(kMemberNameMax));
      return false;
    }
    char key[kMemberNameMax + 1];
    PlatFoldName(name.c_str(), key);
    const auto first = byName.emplace(key, i);
    if (!first.second) {
      Fail("%s: the name '%s' is that of %s as the updater compares names (%s)",
           files_[i].c_str(), native.c_str(), files_[first.first->second].c_str(),
           name == entries_[first.first->second].name ? "both are one name in code page 932"
                                                       : "without regard to case");
      return false;
    }
    if (output_ != nullptr && PlatSameFile(files_[i].c_str(), output_)) {
      Fail("%s: refusing to write the package over one of its own files", output_);
      return false;
    }
    memcpy(entries_[i].name, name.c_str(), name.size() + 1);
  }

  sizes_.assign(files_.size(), 0);
  written_.assign(files_.size(), 0);
  uint64_t span = kPackageHeaderSize;
  for (size_t i = 0; i < files_.size(); i++) {
    if (!StatMemberFile(files_[i], &sizes_[i], &entries_[i].time)) return false;
    written_[i] = entries_[i].time;
    if (options_.fixedTime) entries_[i].time = options_.memberTime;
    entries_[i].size = sizes_[i];
    total_ += sizes_[i];
    // A member is never stored larger than its file, nor the directory than its entries.
    span += PackageSpan(sizes_[i]) + kPackageEntrySize;
  }
  if (!Fits32(span)) {
    Fail("%s: the files hold %" PRIu64 " bytes; a package stays below 4 GiB", label_, total_);
    return false;
  }
  return true;
}

void Packer::StartWorkers() {
  results_.resize(files_.size());
  size_t whole = 0;
  for (size_t i = 0; i < files_.size(); i++) whole += Whole(i) ? 1 : 0;
  const size_t count = whole < jobs_ ? whole : jobs_;
  for (size_t k = 0; k < count; k++) {
    try {
      workers_.emplace_back(&Packer::WorkerLoop, this);
    } catch (const std::system_error&) {
      break;  // fewer workers, or none: Write then compresses each small member itself
    }
  }
}

void Packer::StopWorkers() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  workers_.clear();
}

void Packer::WorkerLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_ || nextToTake_ == files_.size()) return;
    if (!Whole(nextToTake_)) {
      nextToTake_++;
      continue;
    }
    // At most `jobs` members ahead of the one being written, which bounds the memory held, and
    // one at a time while a large member is streamed on every job.
    if ((streaming_ && busy_ >= kBesideStream) || nextToTake_ >= nextToWrite_ + jobs_) {
      changed_.wait(lock);
      continue;
    }
    const size_t i = nextToTake_++;
    busy_++;
    lock.unlock();
    std::unique_ptr<WholeMember> result(new WholeMember);
    CompressWhole(i, result.get());
    lock.lock();
    busy_--;
    results_[i] = std::move(result);
    changed_.notify_all();
  }
}

void Packer::CompressWhole(size_t i, WholeMember* result) {
  std::vector<uint8_t> content(sizes_[i]);
  MemberReader reader(files_[i], sizes_[i], written_[i]);
  if (!reader.Open() || !reader.Read(content.data(), sizes_[i]) || !reader.Finish()) {
    result->message = reader.message();
    return;
  }
  const EncodeProgress report = memberProgress_[i]->Encoder();
  EncodeBlock(content.data(), sizes_[i], options_.level, &result->stored, &report);
  result->compressed = result->stored.size() < content.size();
  if (!result->compressed) result->stored.swap(content);
  memberProgress_[i]->Reach(sizes_[i]);
}

bool Packer::Refuse(const char* format, ...) {
  progress_.End();
  char text[4096];
  va_list args;
  va_start(args, format);
  vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Fail("%s", text);
  return false;
}

// Copies member `i`'s file into the package as it is.
bool Packer::Copy(size_t i, PackageOutput* out, uint32_t* stored) {
  MemberReader reader(files_[i], sizes_[i], written_[i]);
  if (!reader.Open()) {
    Refuse("%s", reader.message().c_str());
    return false;
  }
  std::vector<uint8_t> piece(sizes_[i] < kCopyPiece ? sizes_[i] : kCopyPiece);
  for (uint32_t done = 0; done < sizes_[i];) {
    const uint32_t count = sizes_[i] - done < kCopyPiece ? sizes_[i] - done : kCopyPiece;
    if (!reader.Read(piece.data(), count)) {
      Refuse("%s", reader.message().c_str());
      return false;
    }
    if (!out->Write(piece.data(), count)) return WriteFailed(out);
    done += count;
    memberProgress_[i]->Reach(done);
  }
  if (!reader.Finish()) {
    Refuse("%s", reader.message().c_str());
    return false;
  }
  *stored = sizes_[i];
  return true;
}

// Compresses member `i` from its file straight into the package; when the stream would be no
// smaller than the member, goes back to `start` and stores the member instead.
bool Packer::Stream(size_t i, PackageOutput* out, uint32_t start, uint32_t* stored,
                    bool* compressed) {
  MemberReader reader(files_[i], sizes_[i], written_[i]);
  if (!reader.Open()) {
    Refuse("%s", reader.message().c_str());
    return false;
  }
  CappedSink capped{out, sizes_[i]};
  const EncodeSource source{&MemberReader::ReadFor, &reader};
  const EncodeSink sink{&CappedSink::Write, &capped};
  const EncodeProgress report = memberProgress_[i]->Encoder();
  uint64_t streamSize = 0;
  const EncodeStreamResult result =
      EncodeStream(source, sizes_[i], options_.level, jobs_, sink, &streamSize, &report);
  if (result == EncodeStreamDone) {
    if (!reader.Finish()) {
      Refuse("%s", reader.message().c_str());
      return false;
    }
    *stored = static_cast<uint32_t>(streamSize);
    *compressed = true;
    memberProgress_[i]->Reach(sizes_[i]);
    return true;
  }
  if (result == EncodeStreamReadFailed) {
    Refuse("%s", reader.message().c_str());
    return false;
  }
  if (result == EncodeStreamWriteFailed && !capped.capped) return WriteFailed(out);
  if (result != EncodeStreamWriteFailed) {
    Refuse("%s: cannot compress the file (encoder status %d)", files_[i].c_str(),
         static_cast<int>(result));
    return false;
  }
  *compressed = false;
  if (!out->Seek(start)) return WriteFailed(out);
  return Copy(i, out, stored);
}

bool Packer::Write(PackageOutput* out, uint32_t* packageSize) {
  memberProgress_.clear();
  for (size_t i = 0; i < files_.size(); i++) {
    memberProgress_.emplace_back(new MemberProgress(&progress_));
  }
  progress_.Start(total_);
  StartWorkers();
  static const uint8_t kZeros[16] = {};
  uint32_t position = kPackageHeaderSize;
  if (!out->Write(kZeros, kPackageHeaderSize)) return WriteFailed(out);
  for (size_t i = 0; i < files_.size(); i++) {
    uint32_t stored = 0;
    bool compressed = false;
    if (Whole(i)) {
      std::unique_ptr<WholeMember> result;
      if (workers_.empty()) {
        result.reset(new WholeMember);
        CompressWhole(i, result.get());
      } else {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return results_[i] != nullptr; });
        result = std::move(results_[i]);
      }
      if (!result->message.empty()) {
        Refuse("%s", result->message.c_str());
        return false;
      }
      stored = static_cast<uint32_t>(result->stored.size());
      compressed = result->compressed;
      if (!out->Write(result->stored.data(), stored)) return WriteFailed(out);
    } else if (options_.store || sizes_[i] == 0) {
      if (!Copy(i, out, &stored)) return false;
    } else {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        streaming_ = true;
        changed_.wait(lock, [&] { return busy_ <= kBesideStream; });
      }
      const bool streamed = Stream(i, out, position, &stored, &compressed);
      {
        std::lock_guard<std::mutex> lock(mutex_);
        streaming_ = false;
      }
      changed_.notify_all();
      if (!streamed) return false;
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      nextToWrite_ = i + 1;
    }
    changed_.notify_all();
    const uint32_t padding = static_cast<uint32_t>(PackageSpan(stored) - stored);
    if (!out->Write(kZeros, padding)) return WriteFailed(out);
    position += stored + padding;
    entries_[i].storedSize = stored;
    entries_[i].flags = compressed ? kEntryCompressed : 0;
  }
  StopWorkers();
  progress_.End();

  std::vector<uint8_t> directory = EncodeDirectory(entries_);
  bool directoryCompressed = false;
  if (!options_.storedDirectory) {
    std::vector<uint8_t> stream;
    EncodeBlock(directory.data(), static_cast<uint32_t>(directory.size()), options_.level,
                &stream);
    if (stream.size() < directory.size()) {
      directory.swap(stream);
      directoryCompressed = true;
    }
  }
  if (!Fits32(static_cast<uint64_t>(position) + directory.size())) {
    Refuse("%s: the package would be 4 GiB or larger", label_);
    return false;
  }
  PackageHeader header;
  header.magic = kPackageMagic;
  header.flags = directoryCompressed ? kPackageDirectoryCompressed : 0;
  header.directoryOffset = position;
  header.entryCount = static_cast<uint32_t>(files_.size());
  uint8_t raw[kPackageHeaderSize];
  EncodePackageHeader(header, raw);
  if (!out->Write(directory.data(), static_cast<uint32_t>(directory.size())) || !out->Seek(0) ||
      !out->Write(raw, sizeof raw)) {
    return WriteFailed(out);
  }
  *packageSize = position + static_cast<uint32_t>(directory.size());
  return true;
}

}  // namespace

uint32_t DefaultJobs() {
  const unsigned cores = std::thread::hardware_concurrency();
  if (cores < 1) return 1;
  return cores > kDefaultJobsMax ? kDefaultJobsMax : cores;
}

int TakeJobsOption(const char* command, int argc, char** argv, int* i, uint32_t* jobs) {
  const char* a = argv[*i];
  const char* text = nullptr;
  if (strcmp(a, "-j") == 0 || strcmp(a, "--jobs") == 0) {
    if (*i + 1 >= argc) {
      return UsageError(command, "%s needs a number of jobs from 1 to %u", a,
                        static_cast<unsigned>(kMaxJobs));
    }
    text = argv[++*i];
  } else if (strncmp(a, "-j", 2) == 0) {
    text = a + 2;  // -j4, as make takes it
  } else {
    return -1;
  }
  uint32_t value = 0;
  bool ok = *text != '\0';
  for (const char* p = text; ok && *p != '\0'; p++) {
    ok = *p >= '0' && *p <= '9' && (value = value * 10 + static_cast<uint32_t>(*p - '0')) <= kMaxJobs;
  }
  if (!ok || value < 1) {
    return UsageError(command, "bad number of jobs '%s': give a whole number from 1 to %u", text,
                      static_cast<unsigned>(kMaxJobs));
  }
  *jobs = value;
  return 0;
}

bool PackFiles(const std::vector<std::string>& files, const PackOptions& options,
               const char* output, std::vector<uint8_t>* image, uint64_t* inputBytes) {
  Packer packer(files, options, output);
  if (!packer.Check()) return false;
  ImageOutput out(image);
  uint32_t size = 0;
  if (!packer.Write(&out, &size)) return false;
  image->resize(size);
  *inputBytes = packer.inputBytes();
  return true;
}

bool PackFilesTo(const std::vector<std::string>& files, const PackOptions& options,
                 const char* output, uint32_t* packageSize, uint64_t* inputBytes) {
  Packer packer(files, options, output);
  if (!packer.Check()) return false;
  TemporaryOutput out(output);
  if (!out.Create()) {
    Fail("%s: cannot write the file: %s", output, Reason(out.error()).c_str());
    return false;
  }
  if (!packer.Write(&out, packageSize)) return false;
  if (!out.Commit()) {
    Fail("%s: cannot write the file: %s", output, Reason(out.error()).c_str());
    return false;
  }
  *inputBytes = packer.inputBytes();
  return true;
}

int CommandCreate(int argc, char** argv) {
  const char* packagePath = nullptr;
  std::vector<std::string> files;
  int level = EncodeDefault;
  bool store = false, storedDirectory = false, options = true, fixedTime = false;
  uint64_t memberTime = 0;
  uint32_t jobs = DefaultJobs();
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    int taken = -1;
    if (options && IsHelp(a)) {
      fputs(kCreateHelp, stdout);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && (taken = TakeJobsOption("create", argc, argv, &i, &jobs)) >= 0) {
      if (taken != 0) return taken;
    } else if (options && strcmp(a, "--level") == 0) {
      if (i + 1 >= argc) return UsageError("create", "--level needs fast, default or max");
      if (!ParseLevel(argv[++i], &level)) {
        return UsageError("create", "unknown level '%s': use fast, default or max", argv[i]);
      }
    } else if (options && strcmp(a, "--time") == 0) {
      if (i + 1 >= argc) return UsageError("create", "--time needs a time YYYY-MM-DDTHH:MM:SSZ");
      if (!ParseMemberTime(argv[++i], &memberTime)) {
        return UsageError("create",
                          "--time '%s' is not a UTC time YYYY-MM-DDTHH:MM:SSZ from 1601 on "
                          "(e.g. 2026-12-01T00:00:00Z)",
                          argv[i]);
      }
      fixedTime = true;
    } else if (options && strcmp(a, "--store") == 0) {
      store = true;
    } else if (options && strcmp(a, "--stored-directory") == 0) {
      storedDirectory = true;
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("create", "unknown option '%s'", a);
    } else if (packagePath == nullptr) {
      packagePath = a;
    } else {
      files.push_back(a);
    }
  }
  if (packagePath == nullptr) return UsageError("create", "no package given");
  if (files.empty()) return UsageError("create", "no files given");

  PackOptions pack;
  pack.level = level;
  pack.store = store;
  pack.storedDirectory = storedDirectory;
  pack.fixedTime = fixedTime;
  pack.memberTime = memberTime;
  pack.jobs = jobs;
  uint32_t packageSize = 0;
  uint64_t total = 0;
  if (!PackFilesTo(files, pack, packagePath, &packageSize, &total)) return kExitData;
  printf("%s: %zu member%s, %" PRIu64 " bytes in %zu\n", packagePath, files.size(),
         files.size() == 1 ? "" : "s", total, static_cast<size_t>(packageSize));
  return kExitOk;
}

int CommandEncode(int argc, char** argv) {
  std::vector<const char*> paths;
  int level = EncodeDefault;
  bool options = true;
  for (int i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (options && IsHelp(a)) {
      fputs(kEncodeHelp, stdout);
      return kExitOk;
    } else if (options && strcmp(a, "--") == 0) {
      options = false;
    } else if (options && strcmp(a, "--level") == 0) {
      if (i + 1 >= argc) return UsageError("encode", "--level needs fast, default or max");
      if (!ParseLevel(argv[++i], &level)) {
        return UsageError("encode", "unknown level '%s': use fast, default or max", argv[i]);
      }
    } else if (options && a[0] == '-' && a[1] != '\0') {
      return UsageError("encode", "unknown option '%s'", a);
    } else {
      paths.push_back(a);
    }
  }
  if (paths.size() != 2) return UsageError("encode", "needs IN and OUT");
  if (PlatSameFile(paths[0], paths[1])) {
    Fail("%s: refusing to write the stream over the file it reads", paths[1]);
    return kExitData;
  }
  uint32_t size = 0;
  uint64_t time = 0;
  if (!StatMemberFile(paths[0], &size, &time)) return kExitData;
  std::vector<uint8_t> content(size);
  MemberReader reader(paths[0], size, time);
  if (!reader.Open() || !reader.Read(content.data(), size) || !reader.Finish()) {
    Fail("%s", reader.message().c_str());
    return kExitData;
  }
  ProgressLine progress;
  progress.Start(content.size());
  MemberProgress member(&progress);
  std::vector<uint8_t> stream;
  const EncodeProgress report = member.Encoder();
  EncodeBlock(content.data(), static_cast<uint32_t>(content.size()), level, &stream, &report);
  progress.End();
  if (!Fits32(stream.size())) {
    Fail("%s: the stream would be 4 GiB or larger", paths[1]);
    return kExitData;
  }
  uint32_t error = 0;
  if (!WriteWholeFileReason(paths[1], stream.data(), static_cast<uint32_t>(stream.size()), nullptr,
                            &error)) {
    Fail("%s: cannot write the file: %s", paths[1], Reason(error).c_str());
    return kExitData;
  }
  return kExitOk;
}
