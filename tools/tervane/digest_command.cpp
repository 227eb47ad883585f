#include "digest_command.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "input.h"
#include "messages.h"
#include "status_names.h"

namespace tervane::cli {

namespace {

// Each input is digested in one call, whose length is an unsigned 32-bit
// count that must not be 0.
constexpr uint64_t kMaxInput = 0xFFFFFFFFu;
const char kLimitText[] = "1 byte to 4 GiB - 1 (4294967295 bytes)";

struct DigestOptions {
  bool raw = false;
  bool check = false;
  std::string list;
  std::vector<std::string> files;
};

// Names with a backslash, newline or carriage return are written escaped,
// and their line starts with a backslash, as the *sum tools do.
bool NeedsEscape(const std::string& name) {
  return name.find_first_of("\\\n\r") != std::string::npos;
}

std::string Escape(const std::string& name) {
  std::string escaped;
  for (const char c : name) {
    if (c == '\\') {
      escaped += "\\\\";
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

bool Unescape(const std::string& text, std::string* name) {
  name->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') {
      *name += text[i];
      continue;
    }
    if (++i == text.size()) return false;
    switch (text[i]) {
      case '\\':
        *name += '\\';
        break;
      case 'n':
        *name += '\n';
        break;
      case 'r':
        *name += '\r';
        break;
      default:
        return false;
    }
  }
  return true;
}

// Digests one input through the library. On failure the message, naming
// the input, is already written.
bool DigestInput(const Library& library, const DigestExports& digest, const std::string& name,
                 bool raw, std::string* result) {
  InputBytes input;
  std::string error;
  const std::string shown = DisplayName(name);
  switch (input.Open(name, kMaxInput, InputBytes::Access::kView, &error)) {
    case InputBytes::Outcome::kOk:
      break;
    case InputBytes::Outcome::kEmpty:
      Error(shown + ": empty input: " + digest.name + " digests " + kLimitText);
      return false;
    case InputBytes::Outcome::kTooLarge:
      Error(shown + ": " +
            (input.sizeKnown() ? std::to_string(input.size()) : "more than 4294967295") +
            " bytes is too large: " + digest.name + " digests " + kLimitText);
      return false;
    case InputBytes::Outcome::kFailed:
      Error(shown + ": " + error);
      return false;
  }
  const auto length = static_cast<uint32_t>(input.size());
  CallResult call{};
  if (raw) {
    unsigned char bytes[64] = {};
    call = library.Raw(digest, input.data(), bytes, length);
    result->assign(reinterpret_cast<const char*>(bytes), digest.size);
  } else {
    char text[129] = {};
    call = library.Hex(digest, input.data(), text, length);
    result->assign(text, strnlen(text, sizeof text));
  }
  if (!call.ok() && input.ChangedSinceOpened()) {
    Error(shown + ": " + ChangedText());
    return false;
  }
  if (!call.ok()) {
    Error(shown + ": " + (raw ? digest.rawName : digest.hexName) +
          " failed: " + StatusText(call.status));
    return false;
  }
  return true;
}

int PrintDigests(const Library& library, const DigestExports& digest,
                 const DigestOptions& options) {
  std::vector<std::string> files = options.files;
  if (files.empty()) files.push_back("-");
  bool allOk = true;
  for (const std::string& name : files) {
    std::string result;
    if (!DigestInput(library, digest, name, options.raw, &result)) {
      allOk = false;
      continue;
    }
    if (options.raw) {
      std::fwrite(result.data(), 1, result.size(), stdout);
    } else if (NeedsEscape(name)) {
      std::printf("\\%s  %s\n", result.c_str(), Escape(name).c_str());
    } else {
      std::printf("%s  %s\n", result.c_str(), name.c_str());
    }
  }
  if (std::fflush(stdout) != 0) {
    Error("standard output: write failed");
    return kExitFailed;
  }
  return allOk ? kExitOk : kExitFailed;
}

bool IsHex(const std::string& text) {
  for (const char c : text) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// One line of a digest list: "<hex>  <name>" or "<hex> *<name>", the whole
// line led by a backslash when the name is escaped.
bool ParseListLine(std::string line, std::size_t digestSize, std::string* hex, std::string* name) {
  if (!line.empty() && line.back() == '\r') line.pop_back();
  bool escaped = false;
  if (!line.empty() && line[0] == '\\') {
    escaped = true;
    line.erase(0, 1);
  }
  const std::size_t hexLength = 2 * digestSize;
  if (line.size() < hexLength + 3 || line[hexLength] != ' ' ||
      (line[hexLength + 1] != ' ' && line[hexLength + 1] != '*')) {
    return false;
  }
  *hex = line.substr(0, hexLength);
  if (!IsHex(*hex)) return false;
  const std::string rest = line.substr(hexLength + 2);
  if (escaped) return Unescape(rest, name);
  *name = rest;
  return true;
}

int CheckList(const Library& library, const DigestExports& digest, const std::string& list) {
  InputBytes input;
  std::string error;
  const std::string shown = DisplayName(list);
  switch (input.Open(list, kMaxInput, InputBytes::Access::kCopy, &error)) {
    case InputBytes::Outcome::kOk:
      break;
    case InputBytes::Outcome::kEmpty:
      Error(shown + ": no properly formatted " + digest.name + " lines found");
      return kExitFailed;
    case InputBytes::Outcome::kTooLarge:
      Error(shown + ": too large for a digest list");
      return kExitFailed;
    case InputBytes::Outcome::kFailed:
      Error(shown + ": " + error);
      return kExitFailed;
  }
  const std::string text(reinterpret_cast<const char*>(input.data()),
                         static_cast<std::size_t>(input.size()));
  std::size_t lines = 0, malformed = 0, mismatched = 0, unreadable = 0;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    start = end + 1;
    ++lines;
    std::string expected, name;
    if (!ParseListLine(line, digest.size, &expected, &name)) {
      ++malformed;
      Error(shown + ": " + std::to_string(lines) + ": improperly formatted " + digest.name +
            " line");
      continue;
    }
    const std::string printed = NeedsEscape(name) ? "\\" + Escape(name) : name;
    std::string actual;
    if (!DigestInput(library, digest, name, false, &actual)) {
      ++unreadable;
      std::printf("%s: FAILED open or read\n", printed.c_str());
    } else if (Lower(expected) != actual) {
      ++mismatched;
      std::printf("%s: FAILED\n", printed.c_str());
    } else {
      std::printf("%s: OK\n", printed.c_str());
    }
  }
  std::fflush(stdout);
  if (malformed == lines) {
    Error(shown + ": no properly formatted " + digest.name + " lines found");
    return kExitFailed;
  }
  if (malformed > 0) {
    Warning(std::to_string(malformed) + " line" + (malformed == 1 ? " is" : "s are") +
            " improperly formatted");
  }
  if (unreadable > 0) {
    Warning(std::to_string(unreadable) + " listed file" + (unreadable == 1 ? "" : "s") +
            " could not be digested");
  }
  if (mismatched > 0) {
    Warning(std::to_string(mismatched) + " computed checksum" +
            (mismatched == 1 ? " did" : "s did") + " NOT match");
  }
  return malformed + unreadable + mismatched == 0 ? kExitOk : kExitFailed;
}

}  // namespace

bool IsDigestCommand(const std::string& command) {
  return command == "md5" || command == "sha1" || command == "sha512";
}

void PrintDigestHelp(const std::string& command) {
  const std::string& c = command;
  const std::string title = c == "md5" ? "MD5" : c == "sha1" ? "SHA-1" : "SHA-512";
  const std::string text =
      "Usage: tervane " + c +
      " [--raw] [FILE...]\n"
      "       tervane " +
      c +
      " -c LIST\n"
      "\n"
      "Prints the " +
      title +
      " digest of each FILE (standard input when FILE is -\n"
      "or none is given) as '<digest>  <name>' lines that '" +
      c +
      "sum -c' accepts.\n"
      "Each file is mapped (standard input and pipes are read) whole and digested\n"
      "in one call of the library, so an input holds 1 byte to 4 GiB - 1\n"
      "(4294967295 bytes); an empty or a larger input is an error, never a digest.\n"
      "\n"
      "Options:\n"
      "  --raw            write the raw digest bytes (the " +
      c +
      "hash export) to\n"
      "                   standard output instead of the lines\n"
      "  -c, --check LIST read '<digest>  <name>' lines (from this command or\n"
      "                   from " +
      c +
      "sum; LIST - is standard input), digest each\n"
      "                   named file and print '<name>: OK' or '<name>: FAILED'\n"
      "  --library PATH   load the library from PATH\n"
      "  --help           show this help\n"
      "\n"
      "Exit status: 0 every digest written or checked; 1 an input could not be\n"
      "digested, a digest did not match or a line of LIST is not a digest line;\n"
      "2 wrong command line.\n";
  std::fputs(text.c_str(), stdout);
}

int RunDigestCommand(const std::string& command, const std::vector<std::string>& args,
                     const Library& library) {
  DigestOptions options;
  bool operandsOnly = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (operandsOnly || arg == "-" || arg.empty() || arg[0] != '-') {
      options.files.push_back(arg);
    } else if (arg == "--") {
      operandsOnly = true;
    } else if (arg == "--raw") {
      options.raw = true;
    } else if (arg == "-c" || arg == "--check") {
      if (i + 1 == args.size()) return UsageError(arg + " needs a LIST", command);
      options.check = true;
      options.list = args[++i];
    } else if (arg.rfind("--check=", 0) == 0) {
      options.check = true;
      options.list = arg.substr(8);
    } else {
      return UsageError("unknown option '" + arg + "'", command);
    }
  }
  if (options.check && (options.raw || !options.files.empty())) {
    return UsageError("-c takes a LIST and no other files or --raw", command);
  }
  const DigestExports* digest = library.Digest(command);
  if (options.check) return CheckList(library, *digest, options.list);
  return PrintDigests(library, *digest, options);
}

}  // namespace tervane::cli
