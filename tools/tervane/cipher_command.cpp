// SPDX-License-Identifier: Apache-2.0
#include "cipher_command.h"

#include <cstdio>
#include <cstring>

#include "container.h"
#include "host_platform.h"
#include "input.h"
#include "key_text.h"
#include "library.h"
#include "messages.h"
#include "output.h"
#include "progress.h"
#include "status_names.h"
#include "version.h"

namespace tervane::cli {

namespace {

// Read for the key only when --key-file is not given; the name also appears in usage messages.
const char kKeyVariable[] = "TERVANE_KEY";

// A zero bit count means the option was not given, which ParseOptions refuses after the loop;
// operands hold IN and OUT, in that order.
struct CipherOptions {
  uint32_t blockBits = 0;
  uint32_t keyBits = 0;
  std::string keyFile;
  bool padKey = false;
  std::string library;
  std::vector<std::string> operands;
};

// Only the exact texts match, so "0128" or "128 " are refused, and stoul runs only on a matched
// text, so it cannot throw.
bool ParseBits(const std::string& text, uint32_t* bits) {
  if (text == "128" || text == "192" || text == "256") {
    *bits = static_cast<uint32_t>(std::stoul(text));
    return true;
  }
  return false;
}

enum CipherOption {
  kBlock = 1,
  kKeyBits,
  kKeyFile,
  kKey,
  kPadKey,
  kLibrary,
  kHelp,
  kVersion,
  kProgress,
  kNoProgress
};
// Each entry has a long name, no short letter, whether a value follows, and the id that
// parser.id() reports for it.
constexpr OptionSpec kCipherOptions[] = {
    {"block", '\0', OptionSpec::kRequired, kBlock},
    {"key-bits", '\0', OptionSpec::kRequired, kKeyBits},
    {"key-file", '\0', OptionSpec::kRequired, kKeyFile},
    // Named so that '--key' is answered with where a key comes from.
    {"key", '\0', OptionSpec::kOptional, kKey},
    {"pad-key", '\0', OptionSpec::kNone, kPadKey},
    {"library", '\0', OptionSpec::kRequired, kLibrary},
    {"help", '\0', OptionSpec::kNone, kHelp},
    {"version", '\0', OptionSpec::kNone, kVersion},
    {"progress", '\0', OptionSpec::kNone, kProgress},
    {"no-progress", '\0', OptionSpec::kNone, kNoProgress},
};

// Exit status kExitOk with the options filled in; the usage exit status
// after a message; or kDone after --help or --version printed.
constexpr int kDone = -1;
// A later repeat of an option overrides an earlier one. --help and --version return at once, so
// the options after them are not parsed, and --version sees only a --library given before it.
// Example: "--block 128 --key-bits 256 a b c" passes the loop and is then refused as too many
// files.
int ParseOptions(const std::string& command, const std::vector<std::string>& args,
                 CipherOptions* options) {
  OptionParser parser(args, kCipherOptions, sizeof kCipherOptions / sizeof kCipherOptions[0]);
  for (bool done = false; !done;) {
    switch (parser.Next()) {
      case OptionParser::Item::kOperand:
        options->operands.push_back(parser.value());
        break;
      case OptionParser::Item::kEnd:
        done = true;
        break;
      case OptionParser::Item::kError:
        return UsageError(parser.error(), command);
      case OptionParser::Item::kOption:
        switch (parser.id()) {
          case kBlock:
            if (!ParseBits(parser.value(), &options->blockBits)) {
              return UsageError("--block takes 128, 192 or 256", command);
            }
            break;
          case kKeyBits:
            if (!ParseBits(parser.value(), &options->keyBits)) {
              return UsageError("--key-bits takes 128, 192 or 256", command);
            }
            break;
          case kKeyFile:
            if (parser.value().empty()) return UsageError("--key-file needs a FILE", command);
            options->keyFile = parser.value();
            break;
          // Refused whatever value comes with it, so a key never has to be typed where other
          // processes could see it.
          case kKey:
            return UsageError("the key is not taken from the command line: use --key-file or " +
                                  std::string(kKeyVariable),
                              command);
          case kPadKey:
            options->padKey = true;
            break;
          case kLibrary:
            options->library = parser.value();
            break;
          case kProgress:
          case kNoProgress:
            // Applied at once to the program-wide progress mode, so the last of --progress and
            // --no-progress wins.
            SetProgressMode(parser.id() == kProgress ? ProgressMode::kAlways
                                                     : ProgressMode::kNever);
            break;
          case kHelp:
            PrintCipherHelp(command);
            return kDone;
          case kVersion:
            PrintVersion(options->library);
            return kDone;
        }
        break;
    }
  }
  if (options->blockBits == 0) return UsageError("--block is required", command);
  if (options->keyBits == 0) return UsageError("--key-bits is required", command);
  if (options->operands.size() > 2) return UsageError("too many files", command);
  // Only the variable's presence is checked here; its content is read and judged in LoadKey.
  if (options->keyFile.empty() && !HasEnvironment(kKeyVariable)) {
    return UsageError("no key: give --key-file FILE or set " + std::string(kKeyVariable), command);
  }
  // Standard input is the input when IN is missing or "-", so a key file of "-" would compete with
  // it for the same bytes.
  if (options->keyFile == "-" && (options->operands.empty() || options->operands[0] == "-")) {
    return UsageError("the key and the input cannot both come from standard input", command);
  }
  return kExitOk;
}

// Reads the key and holds it to the rules of this program: a key shorter
// than the key size is refused unless --pad-key allows the library's
// padding with NUL bytes.
bool LoadKey(const CipherOptions& options, KeyText* key) {
  std::string error;
  const bool read = options.keyFile.empty() ? key->ReadEnvironment(kKeyVariable, &error)
                                            : key->ReadFile(options.keyFile, &error);
  if (!read) {
    Error(error);
    return false;
  }
  // Example: --key-bits 192 takes 24 bytes, so a 20-byte key fails here unless --pad-key is given.
  // Longer keys pass here and are reported later by WarnIfKeyCut.
  const std::size_t keyBytes = options.keyBits / 8;
  if (key->length() < keyBytes && !options.padKey) {
    Error("the key is " + std::to_string(key->length()) + " bytes, --key-bits " +
          std::to_string(options.keyBits) + " takes " + std::to_string(keyBytes) +
          "; give a longer key, or --pad-key to fill it up with NUL bytes");
    return false;
  }
  return true;
}

// After a successful call: a key text longer than the key size is cut.
void WarnIfKeyCut(const CipherOptions& options, const KeyText& key) {
  // Called only after the library has accepted the key and the data went through, so a failed run
  // prints no warning about the key.
  const std::size_t keyBytes = options.keyBits / 8;
  if (key.length() > keyBytes) {
    Warning("only the first " + std::to_string(keyBytes) + " of the key's " +
            std::to_string(key.length()) + " bytes are used with --key-bits " +
            std::to_string(options.keyBits));
  }
}

std::string SizeText(uint64_t bytes) { return std::to_string(bytes) + " bytes"; }

// Pieces of this size go through the library and to OUT; a whole number of
// blocks of every size (16, 24 and 32 bytes), so that only the last piece
// of an input is ever short.
constexpr std::size_t kPiece = 192 * 1024;

std::string OutputName(const std::string& out) {
  return out == "-" ? std::string("standard output") : out;
}

// The buffer the pieces pass through, wiped when the command is done (it
// holds plaintext), whatever way it ends.
struct PieceBuffer {
  // The 32 bytes beyond kPiece leave room for one block of padding after a short last piece in
  // Encrypt, and for the held block in front of a full piece in Decrypt.
  std::vector<unsigned char> bytes = std::vector<unsigned char>(kPiece + 32);
  ~PieceBuffer() { Wipe(bytes.data(), bytes.size()); }
  unsigned char* data() { return bytes.data(); }
};

// A stream of the library ended on every way out, its key schedule wiped.
struct CbcStream {
  // live is set only after a Begin call succeeds and is cleared after a failed update, so CbcEnd
  // runs exactly once for a stream that is still open.
  const Library& library;
  tervane_cbc_state state;
  bool live = false;
  ~CbcStream() {
    if (live) library.CbcEnd(&state);
  }
};

int Encrypt(const Library& library, const CipherOptions& options, const KeyText& key,
            const std::string& in, const std::string& out) {
  // Block bytes are bits / 8, while the library is given sizes as bits / 32: 128, 192 and 256
  // become 4, 6 and 8.
  const std::size_t block = options.blockBits / 8;
  const std::string shown = DisplayName(in);
  InputStream input;
  std::string error;
  if (!input.Open(in, &error)) {
    Error(shown + ": " + error);
    return kExitFailed;
  }
  CbcStream stream{library, {}};
  unsigned char iv[32] = {};
  // The stream is begun before the output is opened, so a key the library refuses stops the run
  // before any output is started. OUT starts with the first block bytes of iv as they stand after
  // this call.
  const CallResult begun = library.CbcEncryptBegin(&stream.state, options.blockBits / 32,
                                                   options.keyBits / 32, iv, key.text());
  if (!begun.ok()) {
    Error(shown + ": encrypt failed: " + StatusText(begun.status));
    return kExitFailed;
  }
  stream.live = true;
  Output output;
  if (!output.Open(out, &error) || !output.Write(iv, block, &error)) {
    Error(OutputName(out) + ": " + error);
    return kExitFailed;
  }
  PieceBuffer piece;
  Progress progress(shown, input.expectedSize());
  for (bool last = false; !last;) {
    std::size_t got = 0;
    if (!input.Read(piece.data(), kPiece, &got, &error)) {
      Error(shown + ": " + error);
      return kExitFailed;
    }
    progress.Advance(got);
    std::size_t length = got;
    // The input's end: the last piece takes the padding, a whole block of
    // it when the input ended on a block boundary.
    last = got < kPiece;
    if (last) {
      if (!input.Unchanged(&error)) {
        Error(shown + ": " + error);
        return kExitFailed;
      }
      // Example: 100 bytes left with block 16 get 12 padding bytes, giving 112 bytes for
      // CbcUpdate.
      const std::size_t padding = PaddingLength(got, block);
      WritePadding(piece.data() + got, padding);
      length += padding;
    }
    const CallResult call =
        library.CbcUpdate(&stream.state, piece.data(), static_cast<uint32_t>(length));
    if (!call.ok()) {
      stream.live = false;  // a failed update has ended it
      Error(shown + ": encrypt failed: " + StatusText(call.status));
      return kExitFailed;
    }
    if (!output.Write(piece.data(), length, &error)) {
      Error(OutputName(out) + ": " + error);
      return kExitFailed;
    }
  }
  input.Close();
  // Comes after all the data and before Commit, so the warning appears only for output that is
  // about to be kept.
  WarnIfKeyCut(options, key);
  if (!output.Commit(&error)) {
    Error(OutputName(out) + ": " + error);
    return kExitFailed;
  }
  progress.Done();
  return kExitOk;
}

int Decrypt(const Library& library, const CipherOptions& options, const KeyText& key,
            const std::string& in, const std::string& out) {
  const std::size_t block = options.blockBits / 8;
  const std::string shown = DisplayName(in);
  const std::string blockText = std::to_string(options.blockBits);
  InputStream input;
  std::string error;
  if (!input.Open(in, &error)) {
    Error(shown + ": " + error);
    return kExitFailed;
  }
  // Picks a message by size. Example with block 16: 0 bytes means empty; 20 bytes is under 32, so
  // the vector plus one block cannot fit; 40 bytes leaves 24 after the vector, which is not a
  // whole number of blocks.
  auto truncated = [&](uint64_t size) {
    if (size == 0) {
      Error(shown + ": empty, not an encrypted file");
    } else if (size < 2 * block) {
      Error(shown + ": truncated: " + SizeText(size) + ", but with --block " + blockText +
            " an encrypted file holds a " + std::to_string(block) +
            "-byte vector and at least one " + std::to_string(block) + "-byte block");
    } else {
      Error(shown + ": truncated, or not encrypted with --block " + blockText + ": after the " +
            std::to_string(block) + "-byte vector, " + SizeText(size - block) +
            " are not a whole number of " + std::to_string(block) + "-byte blocks");
    }
    return kExitFailed;
  };
  unsigned char iv[32] = {};
  std::size_t got = 0;
  if (!input.Read(iv, block, &got, &error)) {
    Error(shown + ": " + error);
    return kExitFailed;
  }
  // Fewer bytes than one block cannot even hold the vector.
  if (got < block) return truncated(got);
  CbcStream stream{library, {}};
  const CallResult begun = library.CbcDecryptBegin(&stream.state, options.blockBits / 32,
                                                   options.keyBits / 32, iv, key.text());
  if (!begun.ok()) {
    Error(shown + ": decrypt failed: " + StatusText(begun.status));
    return kExitFailed;
  }
  stream.live = true;
  Output output;
  if (!output.Open(out, &error)) {
    Error(OutputName(out) + ": " + error);
    return kExitFailed;
  }
  // The last block holds the padding, so each piece's last block waits in
  // the buffer until the next piece shows that more follows.
  PieceBuffer piece;
  unsigned char* const held = piece.data();
  // held sits right in front of blocks, so the held block and the new piece are one run of bytes.
  // Example with block 16: a full first piece writes got - 16 bytes from blocks; a next piece of
  // 48 bytes writes 48 from held, which is the held block and the first 32 new bytes.
  unsigned char* const blocks = piece.data() + block;
  bool holding = false;
  Progress progress(shown, input.expectedSize());
  // The vector's bytes count toward progress too.
  progress.Advance(got);
  for (bool last = false; !last;) {
    if (!input.Read(blocks, kPiece, &got, &error)) {
      Error(shown + ": " + error);
      return kExitFailed;
    }
    progress.Advance(got);
    last = got < kPiece;
    // Checked before the zero test, so a tail that is not whole blocks is reported even when the
    // piece is short.
    if (got % block != 0) return truncated(input.bytesRead());
    // A file that ends exactly at the end of a full piece gives a last read of zero bytes.
    if (got == 0) break;
    const CallResult call = library.CbcUpdate(&stream.state, blocks, static_cast<uint32_t>(got));
    if (!call.ok()) {
      stream.live = false;
      Error(shown + ": decrypt failed: " + StatusText(call.status));
      return kExitFailed;
    }
    // The held block, then all of this piece but its own last block.
    const unsigned char* from = holding ? held : blocks;
    const std::size_t count = holding ? got : got - block;
    if (!output.Write(from, count, &error)) {
      Error(OutputName(out) + ": " + error);
      return kExitFailed;
    }
    // Copied only after the write, since the write reads held; the source lies at or after blocks,
    // so it never overlaps held.
    std::memcpy(held, blocks + got - block, block);
    holding = true;
  }
  // Only the vector and no ciphertext block: for example, a 16-byte file with block 16 is reported
  // as truncated.
  if (!holding) return truncated(input.bytesRead());
  if (!input.Unchanged(&error)) {
    Error(shown + ": " + error);
    return kExitFailed;
  }
  input.Close();
  std::size_t plaintextLength = 0;
  // The padding fills 1 to one block, so it lies wholly in the held last block; what is left of
  // that block, 0 to block - 1 bytes, is plaintext.
  if (!StripPadding(held, block, block, &plaintextLength)) {
    Error(shown +
          ": the padding does not check out: wrong key, wrong --block or --key-bits, "
          "or a damaged file");
    return kExitFailed;
  }
  WarnIfKeyCut(options, key);
  // The last block is written only after its padding checks out, so on failure standard output has
  // had all but that block.
  if (!output.Write(held, plaintextLength, &error) || !output.Commit(&error)) {
    Error(OutputName(out) + ": " + error);
    return kExitFailed;
  }
  progress.Done();
  return kExitOk;
}

}  // namespace

// Only these two exact names are cipher commands; RunCipherCommand chooses decryption for any
// other name.
bool IsCipherCommand(const std::string& command) {
  return command == "encrypt" || command == "decrypt";
}

void PrintCipherHelp(const std::string& command) {
  const std::string& c = command;
  std::string text = "Usage: tervane " + c +
                     " --block 128|192|256 --key-bits 128|192|256\n"
                     "                       [--key-file FILE] [--pad-key] [IN [OUT]]\n"
                     "\n";
  if (c == "encrypt") {
    text +=
        "Encrypts IN (standard input when IN is - or not given) into OUT (standard\n"
        "output when OUT is - or not given) with Rijndael in CBC mode; with\n"
        "--block 128 this is AES-CBC. OUT holds the random vector that the library\n"
        "drew (--block bits), then the ciphertext of IN padded to whole blocks:\n"
        "each padding byte holds the number of padding bytes, 1 to one block, so\n"
        "every length round-trips. IN is read and encrypted in pieces, so it may\n"
        "be of any size and any kind (a pipe, a device), in the same small memory.\n";
  } else {
    text +=
        "Decrypts a file written by 'tervane encrypt' from IN (standard input when\n"
        "IN is - or not given) into OUT (standard output when OUT is - or not\n"
        "given). --block and --key-bits must be those it was encrypted with. A\n"
        "truncated file, or one whose padding does not check out, is an error: an\n"
        "OUT file is then left as it was (standard output has had all but the\n"
        "last block by then).\n"
        "\n"
        "There is no integrity tag: a wrong key or wrong sizes are caught only\n"
        "through the padding, which a wrong key still passes about once in 256\n"
        "tries (then the output is garbage). Use a MAC where that matters.\n";
  }
  text +=
      "\n"
      "The key:\n"
      "  It is read from the file given with --key-file (one trailing newline,\n"
      "  \\n or \\r\\n, is removed; - is standard input), or else from the\n"
      "  environment variable TERVANE_KEY; never from the command line. It is a\n"
      "  text without NUL bytes whose first --key-bits/8 bytes are the key as they\n"
      "  are (no hashing). A text of more than 32 characters is refused by the\n"
      "  library (ERR_CIPHER_KEY_TOO_LONG); of a longer one than --key-bits/8 bytes\n"
      "  only its start is used (a warning says so). A key shorter than\n"
      "  --key-bits/8 bytes is refused, unless --pad-key is given: then it is\n"
      "  filled up with NUL bytes, as the library does for short texts.\n"
      "\n"
      "Options:\n"
      "  --block BITS     block size: 128, 192 or 256\n"
      "  --key-bits BITS  key size: 128, 192 or 256\n"
      "  --key-file FILE  read the key from FILE\n"
      "  --pad-key        accept a key shorter than --key-bits/8 bytes\n"
      "  --progress       show a progress line on standard error (by default on a\n"
      "                   terminal, for a file that takes over a second)\n"
      "  --no-progress    never show it\n"
      "  --library PATH   load the library from PATH\n"
      "  --help           show this help\n"
      "  --version        show the version and the library's paths\n"
      "\n"
      "A long option may be shortened to any prefix that names only it.\n"
      "\n"
      "Messages name the file and, when the library refused, its status.\n"
      "Exit status: 0 done; 1 the input, the key, the library call or the\n"
      "output failed (nothing is written to an OUT file then); 2 wrong command\n"
      "line. SIGINT, SIGTERM or SIGHUP remove the temporary file and leave OUT\n"
      "as it was.\n";
  std::fputs(text.c_str(), stdout);
}

int RunCipherCommand(const std::string& command, const std::vector<std::string>& args,
                     const CommandStart& start) {
  // Help given before the command name is answered before any option is parsed.
  if (start.help) {
    PrintCipherHelp(command);
    return kExitOk;
  }
  CipherOptions options;
  // The library path from before the command is the default; --library overrides it.
  options.library = start.libraryPath;
  const int parsed = ParseOptions(command, args, &options);
  // kDone is -1, which no exit status uses, so help or version output ends with status 0.
  if (parsed == kDone) return kExitOk;
  if (parsed != kExitOk) return parsed;
  Library library;
  std::string error;
  // The library is loaded before the key is read, so a bad library path fails without touching the
  // key file or variable.
  if (!library.Load(options.library, &error)) {
    Error(error);
    return kExitFailed;
  }
  KeyText key;
  if (!LoadKey(options, &key)) return kExitFailed;
  // A missing IN or OUT becomes "-", meaning standard input or standard output.
  const std::string in = options.operands.empty() ? "-" : options.operands[0];
  const std::string out = options.operands.size() < 2 ? "-" : options.operands[1];
  return command == "encrypt" ? Encrypt(library, options, key, in, out)
                              : Decrypt(library, options, key, in, out);
}

}  // namespace tervane::cli
