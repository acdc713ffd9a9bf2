/*
 * Turns photolib's command words into calls on the library editor, and the editor's answers into
 * text. runCommand finds a handler in one table and passes it the remaining words; the handler
 * checks their number and form before it calls the editor. An import goes through two steps first:
 * the words become an ImportRequest, and that becomes a NewAsset once the files have been checked
 * and the main one probed. Refused arguments and unknown identifiers leave as CommandError, while
 * the listing commands print one JSON object per line.
 */
#include "platform/photos/photolib/commands.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "platform/photos/authorization.h"
#include "platform/photos/photolib/date_text.h"
#include "platform/photos/photolib/media_probe.h"

namespace photos {

// Nothing ties this text to commandTable or parseImport, so a new command or option has to be
// added here as well.
const char* const commandUsage =
    "Usage: photolib [--library DIR] COMMAND ...\n"
    "  import [--favorite] [--created ISO8601] [--no-date] [--live VIDEO] [--also FILE]... FILE\n"
    "  favorite ID on|off\n"
    "  touch ID\n"
    "  delete ID\n"
    "  offload ID\n"
    "  access notDetermined|restricted|denied|authorized|limited|0-4\n"
    "  prompt-answer notDetermined|restricted|denied|authorized|limited|0-4\n"
    "  pick ID...\n"
    "  list\n"
    "  albums\n"
    "The library is DIR, or $XDG_DATA_HOME/photo-library (~/.local/share/photo-library).\n";

namespace {

using Args = std::vector<std::string>;

struct ImportRequest {
  bool favorite = false;
  bool noDate = false;
  std::optional<std::string> created;
  std::optional<std::string> live;
  std::vector<std::string> also;
  std::optional<std::string> file;
};

std::string quoted(const std::string& text) { return "\"" + text + "\""; }

// Length of the well-formed UTF-8 sequence at text[i], or 0 when there is none.
std::size_t utf8SequenceAt(const std::string& text, std::size_t i) {
  // The lead byte's high bits give the length: 0xC3 >> 5 is 6, so two bytes. A continuation byte
  // such as 0x82 matches no case and gives 0.
  unsigned char lead = text[i];
  std::size_t length = lead < 0x80         ? 1
                       : (lead >> 5) == 6  ? 2
                       : (lead >> 4) == 14 ? 3
                       : (lead >> 3) == 30 ? 4
                                           : 0;
  if (length == 0 || i + length > text.size()) return 0;
  // The mask keeps the lead byte's payload bits: 0x1f, 0x0f or 0x07 for lengths 2, 3 and 4. For C3
  // A9 that leaves 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  std::uint32_t code = length == 1 ? lead : lead & (0x7f >> length);
  for (std::size_t k = 1; k < length; ++k) {
    unsigned char next = text[i + k];
    if ((next >> 6) != 2) return 0;
    code = (code << 6) | (next & 0x3f);
  }
  // Indexed by length: the smallest code point that needs that many bytes. C0 80 decodes to 0,
  // below 0x80, and is refused as overlong.
  static const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  bool overlong = code < smallest[length];
  bool surrogate = code >= 0xd800 && code <= 0xdfff;
  return overlong || surrogate || code > 0x10ffff ? 0 : length;
}

// The name a resource keeps: the last path component, made valid UTF-8 (U+FFFD for each
// stray byte) so every reader of the catalog can show it.
std::string originalName(const std::string& path) {
  // Without a slash, find_last_of returns npos, and npos + 1 wraps to 0, so the whole path is the
  // name.
  std::string name = path.substr(path.find_last_of('/') + 1);
  std::string clean;
  for (std::size_t i = 0; i < name.size();) {
    std::size_t length = utf8SequenceAt(name, i);
    if (length > 0) {
      clean.append(name, i, length);
      i += length;
    } else {
      clean += "\xef\xbf\xbd";
      // Moving on by one byte lets decoding pick up again at the next valid character: E2 82 41
      // becomes two replacement characters and then "A".
      ++i;
    }
  }
  return clean;
}

// stat follows symbolic links, so a link to a regular file is accepted.
void requireRegularFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw CommandError("Cannot read " + path + ": " + std::strerror(errno) + ".");
  if (!S_ISREG(st.st_mode)) throw CommandError(path + " is not a regular file.");
}

Seconds modificationTimeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0)
    throw CommandError("Cannot read " + path + ": " + std::strerror(errno) + ".");
  return static_cast<double>(st.st_mtim.tv_sec) + st.st_mtim.tv_nsec / 1e9;
}

// Moves the caller's index onto the value, so the caller's loop then steps past it. The value is
// taken as it stands, even when it begins with a dash.
const std::string& optionValue(const Args& args, std::size_t& i) {
  if (i + 1 >= args.size()) throw CommandError(args[i] + " needs a value.");
  return args[++i];
}

// Options and the file may come in any order. After "--" each word counts as a file, which allows
// names that begin with a dash.
ImportRequest parseImport(const Args& args) {
  ImportRequest r;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (options && word == "--") {
      options = false;
    } else if (options && word == "--favorite") {
      r.favorite = true;
    } else if (options && word == "--no-date") {
      r.noDate = true;
    } else if (options && word == "--created") {
      // A repeated --created replaces the earlier value, whereas a second --live is refused.
      r.created = optionValue(args, i);
    } else if (options && word == "--live") {
      if (r.live) throw CommandError("--live can be given only once.");
      r.live = optionValue(args, i);
    } else if (options && word == "--also") {
      r.also.push_back(optionValue(args, i));
    } else if (options && word.size() > 1 && word[0] == '-') {
      // The size test lets a lone "-" through as a file name.
      throw CommandError("import has no option " + word + ".");
    } else if (r.file) {
      throw CommandError("import takes one file; add further files with --live or --also.");
    } else {
      r.file = word;
    }
  }
  // From here on r.file is set; assetFromImport dereferences it without asking again.
  if (!r.file) throw CommandError("import needs the file to import.");
  if (r.created && r.noDate) throw CommandError("--created and --no-date cannot be used together.");
  return r;
}

// Every named file is checked before the main one is probed, so a bad companion file stops the
// import before the editor is called.
NewAsset assetFromImport(const ImportRequest& r) {
  for (const std::string* path : {&*r.file}) requireRegularFile(*path);
  if (r.live) requireRegularFile(*r.live);
  for (const std::string& path : r.also) requireRegularFile(path);

  NewAsset asset;
  MediaProbe probe = probeMedia(*r.file);
  static const std::map<MediaKind, std::pair<MediaType, ResourceType>> kinds = {
      {MediaKind::image, {MediaType::image, ResourceType::photo}},
      {MediaKind::movie, {MediaType::video, ResourceType::video}},
      {MediaKind::audio, {MediaType::audio, ResourceType::audio}},
  };
  // at() throws for a kind the table lacks, so a new MediaKind that the probe can return needs an
  // entry above.
  auto [mediaType, resourceType] = kinds.at(probe.kind);
  asset.mediaType = mediaType;
  asset.pixelWidth = probe.pixelWidth;
  asset.pixelHeight = probe.pixelHeight;
  asset.favorite = r.favorite;
  // The main file's resource goes first, then the --also files in the order given, then the paired
  // video.
  asset.resources.push_back({resourceType, *r.file, originalName(*r.file)});
  // These files are not probed: each is recorded as an alternate photo whatever it holds.
  for (const std::string& path : r.also)
    asset.resources.push_back({ResourceType::alternatePhoto, path, originalName(path)});
  if (r.live) {
    if (probe.kind != MediaKind::image)
      throw CommandError("--live pairs a video with a photo, but " + *r.file + " is not a photo.");
    asset.mediaSubtypes |= liveSubtypeBit;
    asset.resources.push_back({ResourceType::pairedVideo, *r.live, originalName(*r.live)});
  }
  // The date comes from the first source that applies: --created, no date at all for --no-date,
  // the capture date found by the probe, then the file's modification time.
  if (r.created) {
    asset.creationDate = parseIsoDate(*r.created);
    if (!asset.creationDate)
      throw CommandError("--created needs an ISO 8601 date such as 2023-06-01T12:00:00Z, not " +
                         quoted(*r.created) + ".");
  } else if (!r.noDate) {
    asset.creationDate = probe.captureDate ? *probe.captureDate : modificationTimeOf(*r.file);
  }
  return asset;
}

void importCommand(const Args& args, LibraryEditor& editor, std::ostream& out) {
  NewAsset asset = assetFromImport(parseImport(args));
  out << editor.addAsset(asset) << "\n";
}

// `what` completes the sentence, as in "list needs no arguments."
void expectCount(const std::string& command, const Args& args, std::size_t count,
                 const char* what) {
  if (args.size() != count) throw CommandError(command + " needs " + what + ".");
}

void requireAsset(bool found, const std::string& identifier) {
  if (!found) throw CommandError("No asset has the identifier " + quoted(identifier) + ".");
}

void favoriteCommand(const Args& args, LibraryEditor& editor, std::ostream&) {
  expectCount("favorite", args, 2, "an asset identifier and on or off");
  // Checked before the editor is called, since the comparison below would take any other word for
  // "off".
  if (args[1] != "on" && args[1] != "off")
    throw CommandError("favorite takes on or off, not " + quoted(args[1]) + ".");
  requireAsset(editor.setFavorite(args[0], args[1] == "on"), args[0]);
}

// The editor method is a template argument, so touch, delete and offload share one body: one
// identifier in, and a false result becomes the unknown-identifier error.
template <bool (LibraryEditor::*change)(const std::string&)>
void assetCommand(const std::string& name, const Args& args, LibraryEditor& editor) {
  expectCount(name, args, 1, "one asset identifier");
  requireAsset((editor.*change)(args[0]), args[0]);
}

AuthorizationStatus statusArgument(const std::string& command, const Args& args) {
  const char* states = "notDetermined, restricted, denied, authorized, limited or 0 to 4";
  if (args.size() != 1) throw CommandError(command + " needs one access state: " + states + ".");
  auto status = parseAuthorizationStatus(args[0]);
  if (!status) throw CommandError(quoted(args[0]) + " is not an access state; use " + states + ".");
  return *status;
}

void pickCommand(const Args& args, LibraryEditor& editor, std::ostream&) {
  if (args.empty()) throw CommandError("pick needs at least one asset identifier.");
  // pick returns an identifier it does not know, or nothing on success; passing false reports it
  // in the same words as the other commands.
  if (auto unknown = editor.pick(args)) requireAsset(false, *unknown);
}

// A missing date is printed as null, so the key is present on every line.
nlohmann::ordered_json optionalNumber(const std::optional<Seconds>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

void printLine(std::ostream& out, const nlohmann::ordered_json& line) {
  // Indent -1 keeps the object on one line, which readers taking one object per line depend on.
  // The replace handler substitutes invalid UTF-8, where the default handler would throw.
  out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
}

void listCommand(const Args& args, LibraryEditor& editor, std::ostream& out) {
  expectCount("list", args, 0, "no arguments");
  for (const AssetListing& asset : editor.listAssets()) {
    nlohmann::ordered_json resources = nlohmann::ordered_json::array();
    for (const ResourceListing& r : asset.resources)
      resources.push_back(
          {{"type", static_cast<int>(r.type)}, {"name", r.name}, {"local", r.local}});
    // ordered_json prints the keys in the order written here. Types go out as their enum numbers,
    // so renumbering those enums would change the output.
    printLine(out, {{"id", asset.identifier},
                    {"mediaType", static_cast<int>(asset.mediaType)},
                    {"favorite", asset.favorite},
                    {"createdAt", optionalNumber(asset.creationDate)},
                    {"modification", optionalNumber(asset.modificationDate)},
                    {"resources", resources}});
  }
}

void albumsCommand(const Args& args, LibraryEditor& editor, std::ostream& out) {
  expectCount("albums", args, 0, "no arguments");
  for (const AlbumListing& album : editor.albums())
    printLine(out, {{"title", album.title}, {"assets", album.assetIdentifiers}});
}

using Handler = std::function<void(const Args&, LibraryEditor&, std::ostream&)>;

// Built on the first call and shared by isCommand and runCommand, so the two cannot disagree about
// which names exist.
const std::map<std::string, Handler>& commandTable() {
  static const std::map<std::string, Handler> commands = {
      {"import", importCommand},
      {"favorite", favoriteCommand},
      {"touch", [](const Args& a, LibraryEditor& e,
                   std::ostream&) { assetCommand<&LibraryEditor::touch>("touch", a, e); }},
      {"delete", [](const Args& a, LibraryEditor& e,
                    std::ostream&) { assetCommand<&LibraryEditor::remove>("delete", a, e); }},
      {"offload", [](const Args& a, LibraryEditor& e,
                     std::ostream&) { assetCommand<&LibraryEditor::offload>("offload", a, e); }},
      {"access", [](const Args& a, LibraryEditor& e,
                    std::ostream&) { e.setAuthorizationStatus(statusArgument("access", a)); }},
      {"prompt-answer",
       [](const Args& a, LibraryEditor& e, std::ostream&) {
         e.setPromptAnswer(statusArgument("prompt-answer", a));
       }},
      {"pick", pickCommand},
      {"list", listCommand},
      {"albums", albumsCommand},
  };
  return commands;
}

}  // namespace

bool isCommand(const std::string& command) { return commandTable().count(command) != 0; }

// False means the name is unknown and nothing ran. A command that fails throws instead, and the
// exception passes through to the caller.
bool runCommand(const std::string& command, const Args& args, LibraryEditor& editor,
                std::ostream& out) {
  auto found = commandTable().find(command);
  if (found == commandTable().end()) return false;
  found->second(args, editor, out);
  return true;
}

}  // namespace photos
