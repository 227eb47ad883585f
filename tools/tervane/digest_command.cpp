// SPDX-License-Identifier: Apache-2.0
#include "digest_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "digest_lines.h"
#include "input.h"
#include "library.h"
#include "messages.h"
#include "progress.h"
#include "status_names.h"
#include "version.h"

namespace tervane::cli {

namespace {

// Inputs are read and digested in pieces of this size: memory stays the
// same for any input, and a piece stays in the processor's cache between
// the read that fills it and the digest that reads it.
constexpr std::size_t kPiece = 192 * 1024;

// --status, --quiet and --warn override each other: the last one given counts.
enum class Verbosity { kNormal, kStatus, kQuiet, kWarn };

// Filled by RunDigestCommand's parse loop, checked by WrongCombination, then read by PrintDigests
// or CheckList.
struct DigestOptions {
  bool raw = false;
  bool check = false;
  int binary = -1;  // -b 1, -t 0, neither -1; --tag implies -b, as in coreutils
  LineStyle style;
  Verbosity verbosity = Verbosity::kNormal;
  bool strict = false;
  bool ignoreMissing = false;
  std::string library;
  std::vector<std::string> files;  // with -c: the lists
};

enum DigestOption {
  kBinary = 1,
  kCheck,
  kIgnoreMissing,
  kQuiet,
  kStatus,
  kWarn,
  kStrict,
  kTag,
  kZero,
  kText,
  kRaw,
  kLibrary,
  kHelp,
  kVersion,
  kProgress,
  kNoProgress,
};
// In the order of the *sum tools' table, which orders the possibilities
// of an ambiguous abbreviation; this program's own options last.
constexpr OptionSpec kDigestOptions[] = {
    {"binary", 'b', OptionSpec::kNone, kBinary},
    {"check", 'c', OptionSpec::kNone, kCheck},
    {"ignore-missing", '\0', OptionSpec::kNone, kIgnoreMissing},
    {"quiet", '\0', OptionSpec::kNone, kQuiet},
    {"status", '\0', OptionSpec::kNone, kStatus},
    {"warn", 'w', OptionSpec::kNone, kWarn},
    {"strict", '\0', OptionSpec::kNone, kStrict},
    {"tag", '\0', OptionSpec::kNone, kTag},
    {"zero", 'z', OptionSpec::kNone, kZero},
    {"text", 't', OptionSpec::kNone, kText},
    {"raw", '\0', OptionSpec::kNone, kRaw},
    {"library", '\0', OptionSpec::kRequired, kLibrary},
    {"help", '\0', OptionSpec::kNone, kHelp},
    {"version", '\0', OptionSpec::kNone, kVersion},
    {"progress", '\0', OptionSpec::kNone, kProgress},
    {"no-progress", '\0', OptionSpec::kNone, kNoProgress},
};

// The algorithm's name in tagged lines.
const char* TagName(const DigestExports& digest) {
  // Any name other than md5 or sha1 maps to SHA512, so the result is always one of the three tags
  // that ParseListLine and FormatLine expect.
  const std::string name = digest.name;
  return name == "md5" ? "MD5" : name == "sha1" ? "SHA1" : "SHA512";
}

enum class DigestOutcome { kOk, kFailed, kMissing };

const char kHexDigits[] = "0123456789abcdef";

// Digests one input through the library, read to its end in pieces. On
// failure the message, naming the input, is already written; for a file
// that does not exist (kMissing) only when quietMissing is false. result
// receives the raw digest bytes with raw, else their lowercase hex.
DigestOutcome DigestInput(const Library& library, const DigestExports& digest,
                          const std::string& name, bool raw, bool quietMissing,
                          std::string* result) {
  // Static, so the 192 KiB buffer is allocated once and reused by every input of the run,
  // including each file named in a checked list.
  static std::vector<unsigned char> piece(kPiece);
  InputStream input;
  std::string error;
  // Computed before opening so that every failure message below names the input the same way.
  const std::string shown = Quoted(DisplayName(name));
  // A missing file gives kMissing whether or not its message is written, so CheckList can tell it
  // apart from other failures under --ignore-missing.
  if (!input.Open(name, &error)) {
    if (!(input.missing() && quietMissing)) Error(shown + ": " + error);
    return input.missing() ? DigestOutcome::kMissing : DigestOutcome::kFailed;
  }
  tervane_digest_state state;
  CallResult call = library.DigestBegin(&state, digest);
  // step follows the last library call made, so a failure message names the call that failed
  // rather than a generic error.
  const char* step = "tervane_digest_begin";
  Progress progress(DisplayName(name), input.expectedSize());
  // The loop ends on the first library failure or on a read of zero bytes, which marks the end of
  // the input.
  while (call.ok()) {
    std::size_t got = 0;
    if (!input.Read(piece.data(), piece.size(), &got, &error)) {
      Error(shown + ": " + error);
      return DigestOutcome::kFailed;
    }
    if (got == 0) break;
    // got is at most kPiece, so the narrowing to uint32_t cannot lose bytes.
    call = library.DigestUpdate(&state, piece.data(), static_cast<uint32_t>(got));
    step = "tervane_digest_update";
    progress.Advance(got);
  }
  // Checked only after every update succeeded; a false result fails the input with the error text
  // it supplies.
  if (call.ok() && !input.Unchanged(&error)) {
    Error(shown + ": " + error);
    return DigestOutcome::kFailed;
  }
  // Sized for the largest of the three digests and zeroed; only the first digest.size bytes are
  // used below.
  unsigned char bytes[TERVANE_SHA512_SIZE] = {};
  if (call.ok()) {
    call = library.DigestFinish(&state, bytes, sizeof bytes);
    step = "tervane_digest_finish";
  }
  if (!call.ok()) {
    Error(shown + ": " + step + " failed: " + StatusText(call.status));
    return DigestOutcome::kFailed;
  }
  // Reached only on success, so a failed input never marks its progress line as done.
  progress.Done();
  if (raw) {
    result->assign(reinterpret_cast<const char*>(bytes), digest.size);
  } else {
    result->clear();
    // Each byte becomes two lowercase hex digits, high nibble first: 0xA7 gives "a7", so a 16-byte
    // MD5 gives 32 characters.
    for (std::size_t i = 0; i < digest.size; ++i) {
      result->push_back(kHexDigits[bytes[i] >> 4]);
      result->push_back(kHexDigits[bytes[i] & 15]);
    }
  }
  return DigestOutcome::kOk;
}

int PrintDigests(const Library& library, const DigestExports& digest,
                 const DigestOptions& options) {
  // No operands means standard input, named "-" as the *sum tools name it.
  std::vector<std::string> files = options.files;
  if (files.empty()) files.push_back("-");
  bool allOk = true;
  for (const std::string& name : files) {
    std::string result;
    // quietMissing is false here, so a missing file is reported like any other failure; the
    // remaining files are still digested.
    if (DigestInput(library, digest, name, options.raw, false, &result) != DigestOutcome::kOk) {
      allOk = false;
      continue;
    }
    // With --raw the bytes go out with no name or line end, so several files give their digests
    // back to back.
    const std::string line =
        options.raw ? result : FormatLine(result, name, TagName(digest), options.style);
    // A failed write is found and reported when standard output is closed.
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return allOk ? kExitOk : kExitFailed;
}

// Lets an uppercase digest in a list compare equal to the lowercase hex that DigestInput produces;
// the unsigned char cast keeps tolower defined for bytes above 127.
std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Example: Count(2, "line is", "lines are") gives "2 lines are"; only exactly 1 takes the
// singular.
std::string Count(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Checks one list, with the counts, messages and verdict of the *sum tools.
bool CheckList(const Library& library, const DigestExports& digest, const std::string& list,
               const DigestOptions& options) {
  InputBytes input;
  std::string error;
  const std::string shown = Quoted(DisplayName(list));
  // A list is read whole: it is a text of lines, not an input to digest.
  constexpr uint64_t kMaxList = 0xFFFFFFFFu;
  switch (input.Open(list, kMaxList, InputBytes::Access::kCopy, &error)) {
    case InputBytes::Outcome::kOk:
    // An empty list is not an error here; it ends with no formatted lines and fails below with
    // that message.
    case InputBytes::Outcome::kEmpty:
      break;
    case InputBytes::Outcome::kTooLarge:
      Error(shown + ": too large for a digest list");
      return false;
    case InputBytes::Outcome::kFailed:
      // As the *sum tools: why a list could not be opened, but only that
      // it could not be read (a folder, say).
      Error(shown + ": " + (input.openFailed() ? error : "read error"));
      return false;
  }
  const std::string text(reinterpret_cast<const char*>(input.data()),
                         static_cast<std::size_t>(input.size()));
  const bool status = options.verbosity == Verbosity::kStatus;
  std::size_t lineNumber = 0, formatted = 0, malformed = 0, mismatched = 0, unreadable = 0;
  bool matched = false;
  std::size_t start = 0;
  // Splits on '\n'. A last line without a newline is still read, and a trailing newline adds no
  // empty line, because start then equals the size: "a\nb" and "a\nb\n" both give the lines "a"
  // and "b".
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lineNumber;
    std::string expected, name;
    const ListLine parsed = ParseListLine(line, TagName(digest), digest.size, &expected, &name);
    // Blank and comment lines count toward no total, but they do advance lineNumber, so the --warn
    // messages give the line's true position.
    if (parsed == ListLine::kIgnored) continue;
    if (parsed == ListLine::kMalformed) {
      ++malformed;
      if (options.verbosity == Verbosity::kWarn) {
        Error(shown + ": " + std::to_string(lineNumber) + ": improperly formatted " +
              TagName(digest) + " checksum line");
      }
      continue;
    }
    // Counted before the file is digested, so a list of well-formed lines whose files are all
    // missing still avoids the "no properly formatted" error.
    ++formatted;
    const std::string printed = PrintedName(name);
    std::string actual;
    const DigestOutcome outcome =
        DigestInput(library, digest, name, false, options.ignoreMissing, &actual);
    // A skipped missing file is neither unreadable nor matched; if every listed file is skipped,
    // matched stays false and the list fails.
    if (outcome == DigestOutcome::kMissing && options.ignoreMissing) continue;
    if (outcome != DigestOutcome::kOk) {
      ++unreadable;
      if (!status) std::printf("%s: FAILED open or read\n", printed.c_str());
    } else if (Lower(expected) != actual) {
      ++mismatched;
      if (!status) std::printf("%s: FAILED\n", printed.c_str());
    } else {
      matched = true;
      if (!status && options.verbosity != Verbosity::kQuiet) {
        std::printf("%s: OK\n", printed.c_str());
      }
    }
  }
  // Flushes the per-file lines first so that they come out before the summary messages that
  // follow.
  std::fflush(stdout);
  if (formatted == 0) {
    Error(shown + ": no properly formatted checksum lines found");
    return false;
  }
  // --status suppresses every summary warning; only the return value reports the result.
  if (!status) {
    if (malformed > 0) {
      Error("WARNING: " + Count(malformed, "line is", "lines are") + " improperly formatted");
    }
    if (unreadable > 0) {
      Error("WARNING: " + Count(unreadable, "listed file", "listed files") + " could not be read");
    }
    if (mismatched > 0) {
      Error("WARNING: " + Count(mismatched, "computed checksum", "computed checksums") +
            " did NOT match");
    }
    if (options.ignoreMissing && !matched) Error(shown + ": no file was verified");
  }
  // All conditions must hold: at least one file matched, none mismatched or unreadable, and under
  // --strict no malformed line. For example, three OK lines plus one malformed line pass without
  // --strict and fail with it.
  return matched && mismatched == 0 && unreadable == 0 && (!options.strict || malformed == 0);
}

// Options that do not go together, in the order the *sum tools check
// them and with their words; then this program's --raw.
int WrongCombination(const DigestOptions& options, const std::string& command) {
  const bool status = options.verbosity == Verbosity::kStatus;
  const bool warn = options.verbosity == Verbosity::kWarn;
  const bool quiet = options.verbosity == Verbosity::kQuiet;
  const char* meaningful = " option is meaningful only when verifying checksums";
  // The first condition that holds supplies the message, so at most one conflict is reported, in
  // the *sum tools' order.
  const char* wrong = options.style.tag && options.binary == 0
                          ? "--tag does not support --text mode"
                      : options.style.zero && options.check
                          ? "the --zero option is not supported when verifying checksums"
                      : options.style.tag && options.check
                          ? "the --tag option is meaningless when verifying checksums"
                      : options.binary >= 0 && options.check
                          ? "the --binary and --text options are meaningless when verifying "
                            "checksums"
                          : nullptr;
  if (wrong != nullptr) return UsageError(wrong, command);
  // Each of these options means something only while checking, so each is refused without -c; the
  // first one found in this order is named.
  if (!options.check) {
    const char* option = options.ignoreMissing ? "--ignore-missing"
                         : status              ? "--status"
                         : warn                ? "--warn"
                         : quiet               ? "--quiet"
                         : options.strict      ? "--strict"
                                               : nullptr;
    if (option != nullptr) return UsageError(std::string("the ") + option + meaningful, command);
  }
  if (options.raw && options.check) {
    return UsageError("the --raw option is meaningless when verifying checksums", command);
  }
  if (options.raw && (options.style.tag || options.style.zero)) {
    // Raw bytes have no line to tag or terminate, so --tag and -z are refused with --raw.
    return UsageError("--raw writes digest bytes, not lines: no --tag or -z with it", command);
  }
  return kExitOk;
}

}  // namespace

bool IsDigestCommand(const std::string& command) {
  return command == "md5" || command == "sha1" || command == "sha512";
}

void PrintDigestHelp(const std::string& command) {
  const std::string& c = command;
  const std::string title = c == "md5" ? "MD5" : c == "sha1" ? "SHA-1" : "SHA-512";
  const std::string tag = c == "md5" ? "MD5" : c == "sha1" ? "SHA1" : "SHA512";
  const std::string text =
      "Usage: tervane " + c + " [--raw | --tag] [-b | -t] [-z] [FILE...]\n" + "       tervane " +
      c + " -c [--quiet | --status | --warn] [--strict]\n" +
      "                   [--ignore-missing] [LIST...]\n"
      "\n"
      "Prints the " +
      title +
      " digest of each FILE (standard input when FILE is -\n"
      "or none is given) as '<digest>  <name>' lines that '" +
      c +
      "sum -c' accepts.\n"
      "Each input is read to its end in pieces, whatever its size or kind (pipes,\n"
      "devices, files of /proc and /sys), in the same small memory; an empty\n"
      "input has the digest of no bytes, as with the *sum tools.\n"
      "\n"
      "Options:\n"
      "  --raw            write the raw digest bytes to standard output instead\n"
      "                   of the lines\n"
      "  --tag            write BSD-style lines: '" +
      tag +
      " (<name>) = <digest>'\n"
      "  -b, --binary     mark each name with '*' (binary mode, which is the only\n"
      "                   mode: the bytes are digested as they are)\n"
      "  -t, --text       mark each name with ' ' (the default)\n"
      "  -z, --zero       end each line with NUL, not newline; names unescaped\n"
      "  -c, --check      read digest lines from each LIST (from this command or\n"
      "                   from " +
      c +
      "sum, either style; LIST - or none is standard\n"
      "                   input), digest each named file and print '<name>: OK'\n"
      "                   or '<name>: FAILED'\n"
      "\n"
      "With -c:\n"
      "  --ignore-missing nothing is said or failed for a listed file that does\n"
      "                   not exist (but a list verifying no file fails)\n"
      "  --quiet          print no OK lines\n"
      "  --status         print nothing; the exit status tells\n"
      "  --strict         fail when a line is not a digest line\n"
      "  -w, --warn       say which lines are not digest lines\n"
      "                   (of --quiet, --status and --warn the last one counts)\n"
      "\n"
      "Options combine as in the *sum tools ('-cw'), and a long option may be\n"
      "shortened to any prefix that names only it ('--che').\n"
      "\n"
      "  --progress       show a progress line on standard error (by default on a\n"
      "                   terminal, for an input that takes over a second)\n"
      "  --no-progress    never show it\n"
      "  --library PATH   load the library from PATH\n"
      "  --help           show this help\n"
      "  --version        show the version and the library's paths\n"
      "\n"
      "Exit status: 0 every digest written or checked; 1 an input could not be\n"
      "digested or a digest did not match (with --strict: or a line of a LIST is\n"
      "not a digest line), or standard output could not be written; 2 wrong\n"
      "command line.\n";
  std::fputs(text.c_str(), stdout);
}

int RunDigestCommand(const std::string& command, const std::vector<std::string>& args,
                     const CommandStart& start) {
  // start.help is handled before the arguments are parsed, so the help is printed even when the
  // rest of the command line is wrong.
  if (start.help) {
    PrintDigestHelp(command);
    return kExitOk;
  }
  DigestOptions options;
  // The path from the command start is the default; a later --library overrides it.
  options.library = start.libraryPath;
  OptionParser parser(args, kDigestOptions, sizeof kDigestOptions / sizeof kDigestOptions[0]);
  for (bool done = false; !done;) {
    switch (parser.Next()) {
      case OptionParser::Item::kOperand:
        options.files.push_back(parser.value());
        break;
      case OptionParser::Item::kEnd:
        done = true;
        break;
      case OptionParser::Item::kError:
        return UsageError(parser.error(), command);
      case OptionParser::Item::kOption:
        // Each case sets a field or returns, so for repeated options the last one given wins.
        switch (parser.id()) {
          case kBinary:
          case kText:
            options.binary = parser.id() == kBinary ? 1 : 0;
            break;
          case kCheck:
            options.check = true;
            break;
          case kIgnoreMissing:
            options.ignoreMissing = true;
            break;
          case kQuiet:
            options.verbosity = Verbosity::kQuiet;
            break;
          case kStatus:
            options.verbosity = Verbosity::kStatus;
            break;
          case kWarn:
            options.verbosity = Verbosity::kWarn;
            break;
          case kStrict:
            options.strict = true;
            break;
          case kTag:
            options.style.tag = true;
            // Sets binary, so the order decides conflicts: "--tag -t" ends with binary 0 and is
            // refused as text mode with --tag, while "-t --tag" ends with binary 1 and is
            // accepted.
            options.binary = 1;
            break;
          case kZero:
            options.style.zero = true;
            break;
          case kRaw:
            options.raw = true;
            break;
          case kLibrary:
            options.library = parser.value();
            break;
          case kProgress:
          case kNoProgress:
            // Takes effect at once for the whole program, not through DigestOptions.
            SetProgressMode(parser.id() == kProgress ? ProgressMode::kAlways
                                                     : ProgressMode::kNever);
            break;
          case kHelp:
            PrintDigestHelp(command);
            return kExitOk;
          case kVersion:
            // Uses the library path known so far: a --library given before --version is shown, but
            // one given after it is not.
            PrintVersion(options.library);
            return kExitOk;
        }
        break;
    }
  }
  // All usage errors are found before the library is loaded, so a wrong command line exits with
  // the usage status even when no library can be found.
  const int wrong = WrongCombination(options, command);
  if (wrong != kExitOk) return wrong;
  // Done only after the checks, because they need the three states -1, 0 and 1, while the line
  // style needs just yes or no.
  options.style.binary = options.binary == 1;
  Library library;
  std::string error;
  if (!library.Load(options.library, &error)) {
    Error(error);
    return kExitFailed;
  }
  const DigestExports* digest = library.Digest(command);
  if (!options.check) return PrintDigests(library, *digest, options);
  std::vector<std::string> lists = options.files;
  // As in PrintDigests, no operand means one list read from standard input.
  if (lists.empty()) lists.push_back("-");
  bool allOk = true;
  for (const std::string& list : lists) {
    // Every list is checked even after one fails, so each list's messages appear; the exit status
    // fails if any list failed.
    if (!CheckList(library, *digest, list, options)) allOk = false;
  }
  return allOk ? kExitOk : kExitFailed;
}

}  // namespace tervane::cli
