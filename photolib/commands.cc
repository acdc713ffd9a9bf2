#include "photolib/commands.h"

#include <sys/stat.h>

#include <functional>
#include <map>
#include <nlohmann/json.hpp>

#include "photolib/batch_import.h"
#include "photolib/date_text.h"
#include "photolib/library.h"
#include "photolib/library_export.h"
#include "photolib/listing.h"
#include "photolib/media_probe.h"
#include "photolib/options.h"

namespace photos {
namespace {

using Args = std::vector<std::string>;

std::string inQuotes(const std::string& text) { return "\"" + text + "\""; }

const char* const accessStates = "notDetermined, restricted, denied, authorized, limited or 0 to 4";

struct Context {
  const std::string& name;
  const CommandWords& words;
  LibraryEditor& editor;
  CommandStreams& streams;
};

using Handler = std::function<int(Context&)>;

struct Command {
  const char* synopsis;  // after "photolib "
  const char* summary;
  std::vector<OptionSpec> options;
  bool createsLibrary;
  Handler run;
};

void expectCount(const Context& c, std::size_t count, const char* what) {
  if (c.words.operands.size() != count)
    throw CommandError("The " + c.name + " command " + what + ".");
}

void requireAsset(bool found, const std::string& identifier) {
  if (!found) throw CommandError("No asset has the identifier " + inQuotes(identifier) + ".");
}

// --- import ---

const char* const singleAssetOptions[] = {"--favorite", "--created", "--no-date", "--live",
                                          "--also"};

bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Seconds> creationDateOption(const CommandWords& words) {
  auto created = words.values("--created");
  if (created.empty()) return std::nullopt;
  auto date = parseIsoDate(created.back());
  if (!date)
    throw CommandError(
        "The option --created needs an ISO 8601 date such as 2023-06-01T12:00:00Z, not " +
        inQuotes(created.back()) + ".");
  return date;
}

struct OpenedFile {
  std::string path;
  OwnedFd fd;
  struct stat st;
};

OpenedFile openFile(const std::string& path) {
  OpenedFile file{path, {}, {}};
  file.fd = openSource(path, file.st);
  return file;
}

// One asset from one file, with the paired video and alternate photos named by options.
int importOneAsset(Context& c) {
  const CommandWords& w = c.words;
  if (w.values("--live").size() > 1)
    throw CommandError("The option --live can be given only once.");
  if (w.has("--created") && w.has("--no-date"))
    throw CommandError("The options --created and --no-date cannot be used together.");
  std::optional<Seconds> created = creationDateOption(w);

  OpenedFile main = openFile(w.operands.front());
  std::vector<OpenedFile> also;
  for (const std::string& path : w.values("--also")) also.push_back(openFile(path));
  std::optional<OpenedFile> live;
  if (w.has("--live")) live = openFile(w.values("--live").front());

  MediaProbe probe = probeSource(main.fd.get(), main.path);
  std::shared_ptr<const Image> picture;
  if (probe.kind == MediaKind::image) picture = decodeOrRefuse(main.fd.get(), main.path);
  static const std::map<MediaKind, std::pair<MediaType, ResourceType>> kinds = {
      {MediaKind::image, {MediaType::image, ResourceType::photo}},
      {MediaKind::movie, {MediaType::video, ResourceType::video}},
      {MediaKind::audio, {MediaType::audio, ResourceType::audio}},
  };
  auto [mediaType, resourceType] = kinds.at(probe.kind);
  if (live && probe.kind != MediaKind::image)
    throw CommandError("The option --live pairs a video with a photo, but " + main.path +
                       " is not a photo.");

  LibraryImport::Pending pending;
  NewAsset& asset = pending.asset;
  asset.mediaType = mediaType;
  asset.pixelWidth = probe.pixelWidth;
  asset.pixelHeight = probe.pixelHeight;
  asset.favorite = w.has("--favorite");
  if (created)
    asset.creationDate = created;
  else if (!w.has("--no-date"))
    asset.creationDate = probe.captureDate ? *probe.captureDate : modificationTime(main.st);
  std::vector<const OpenedFile*> files = {&main};
  asset.resources.push_back({resourceType, main.path, originalName(main.path)});
  for (const OpenedFile& file : also) {
    asset.resources.push_back({ResourceType::alternatePhoto, file.path, originalName(file.path)});
    files.push_back(&file);
  }
  if (live) {
    asset.mediaSubtypes |= liveSubtypeBit;
    asset.resources.push_back({ResourceType::pairedVideo, live->path, originalName(live->path)});
    files.push_back(&*live);
  }

  bool allowDuplicates = w.has("--allow-duplicates");
  pending.refuseDuplicate = !allowDuplicates;
  std::unique_ptr<LibraryImport> import = c.editor.beginImport();
  auto duplicate = [&](const std::string& identifier) {
    return CommandError(main.path + " is already in the library as asset " + inQuotes(identifier) +
                        "; --allow-duplicates imports it again.");
  };
  if (!allowDuplicates)
    if (auto existing = existingCopy(*import, main.fd.get(), main.st.st_size, main.path,
                                     asset.resources.front().originalFilename))
      throw duplicate(*existing);
  try {
    for (const OpenedFile* file : files)
      pending.files.push_back(import->stage(file->fd.get(), file->path));
  } catch (...) {
    import->discard(pending.files);
    throw;
  }
  LibraryImport::Outcome outcome = import->commit({pending}).front();
  if (outcome.duplicate) throw duplicate(outcome.identifier);
  if (picture)
    storePreview(c.editor.folder(), pending.files.front().storedName, outcome.modificationDate,
                 *picture);
  c.streams.out << outcome.identifier << "\n";
  return 0;
}

int importCommand(Context& c) {
  const CommandWords& w = c.words;
  if (w.operands.empty())
    throw CommandError("The import command needs a file or folder to import.");
  bool singleAsset = false;
  for (const char* option : singleAssetOptions) singleAsset = singleAsset || w.has(option);
  if (singleAsset && w.operands.size() > 1)
    throw CommandError(
        "The options --favorite, --created, --no-date, --live and --also describe one file; "
        "import it on its own.");
  if (singleAsset || (w.operands.size() == 1 && !isFolder(w.operands.front())))
    return importOneAsset(c);
  ImportSettings settings;
  settings.allowDuplicates = w.has("--allow-duplicates");
  settings.showProgress = c.streams.errIsTerminal && !w.has("--quiet");
  ImportTally tally = importMany(c.editor, w.operands, settings, c.streams.err);
  c.streams.out << tallyLine(tally) << "\n";
  return tally.refused + tally.failed == 0 ? 0 : 1;
}

// --- changes ---

int favoriteCommand(Context& c) {
  expectCount(c, 2, "needs an asset identifier and on or off");
  const Args& a = c.words.operands;
  if (a[1] != "on" && a[1] != "off")
    throw CommandError("The favorite command takes on or off, not " + inQuotes(a[1]) + ".");
  requireAsset(c.editor.setFavorite(a[0], a[1] == "on"), a[0]);
  return 0;
}

template <bool (LibraryEditor::*change)(const std::string&)>
int assetCommand(Context& c) {
  expectCount(c, 1, "needs one asset identifier");
  requireAsset((c.editor.*change)(c.words.operands[0]), c.words.operands[0]);
  return 0;
}

AuthorizationStatus statusArgument(const Context& c) {
  if (c.words.operands.size() != 1)
    throw CommandError("The " + c.name + " command needs one access state: " + accessStates + ".");
  auto status = parseAuthorizationStatus(c.words.operands[0]);
  if (!status)
    throw CommandError("The access state " + inQuotes(c.words.operands[0]) + " is unknown; use " +
                       accessStates + ".");
  return *status;
}

template <void (LibraryEditor::*change)(AuthorizationStatus)>
int statusCommand(Context& c) {
  (c.editor.*change)(statusArgument(c));
  return 0;
}

int pickCommand(Context& c) {
  if (c.words.operands.empty())
    throw CommandError("The pick command needs at least one asset identifier.");
  if (auto unknown = c.editor.pick(c.words.operands)) requireAsset(false, *unknown);
  return 0;
}

// --- reading ---

int listCommand(Context& c) {
  expectCount(c, 0, "takes no arguments");
  auto formats = c.words.values("--format");
  std::string format =
      formats.empty() ? (c.streams.outIsTerminal ? "table" : "jsonl") : formats.back();
  if (format != "table" && format != "jsonl")
    throw CommandError("The option --format takes table or jsonl, not " + inQuotes(format) + ".");
  std::vector<AssetListing> assets = c.editor.listAssets();
  if (format == "table")
    printTable(assets, c.streams.out);
  else
    printJsonLines(assets, c.streams.out);
  return 0;
}

int albumsCommand(Context& c) {
  expectCount(c, 0, "takes no arguments");
  for (const AlbumListing& album : c.editor.albums()) {
    nlohmann::ordered_json line = {{"title", album.title}, {"assets", album.assetIdentifiers}};
    c.streams.out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
  }
  return 0;
}

int exportCommand(Context& c) {
  const Args& a = c.words.operands;
  if (a.size() < 2)
    throw CommandError("The export command needs asset identifiers and a folder to copy into.");
  const std::string& path = a.back();
  OwnedFd folder = openExportFolder(path);
  int status = 0;
  for (std::size_t i = 0; i + 1 < a.size(); ++i) {
    std::vector<std::string> problems;
    try {
      problems = exportAsset(c.editor, a[i], folder.get(), path);
    } catch (const CommandError& e) {
      problems.push_back(e.what());
    }
    for (const std::string& problem : problems) c.streams.err << "photolib: " << problem << "\n";
    if (!problems.empty()) status = 1;
  }
  return status;
}

const std::map<std::string, Command>& commandTable() {
  static const std::map<std::string, Command> commands = {
      {"import",
       {"import [--allow-duplicates] [--quiet] PATH...\n"
        "  photolib import [--favorite] [--created ISO8601] [--no-date] [--live VIDEO]"
        " [--also FILE]... FILE",
        "Adds photos, videos and audio files; folders are walked",
        {{"--favorite", false},
         {"--created", true},
         {"--no-date", false},
         {"--live", true},
         {"--also", true},
         {"--allow-duplicates", false},
         {"--quiet", false}},
        true,
        importCommand}},
      {"export",
       {"export ID... DIR",
        "Copies the assets' original files into DIR",
        {},
        false,
        exportCommand}},
      {"favorite",
       {"favorite ID on|off",
        "Marks or unmarks the asset as a favourite",
        {},
        false,
        favoriteCommand}},
      {"touch",
       {"touch ID",
        "Sets the asset's modification date to now",
        {},
        false,
        assetCommand<&LibraryEditor::touch>}},
      {"delete",
       {"delete ID",
        "Removes the asset and its files",
        {},
        false,
        assetCommand<&LibraryEditor::remove>}},
      {"offload",
       {"offload ID",
        "Keeps the asset's bytes only in the cloud",
        {},
        false,
        assetCommand<&LibraryEditor::offload>}},
      {"access",
       {"access notDetermined|restricted|denied|authorized|limited|0-4",
        "Sets the library's access status",
        {},
        true,
        statusCommand<&LibraryEditor::setAuthorizationStatus>}},
      {"prompt-answer",
       {"prompt-answer notDetermined|restricted|denied|authorized|limited|0-4",
        "Sets what an access request records while the status is undecided",
        {},
        true,
        statusCommand<&LibraryEditor::setPromptAnswer>}},
      {"pick",
       {"pick ID...", "Adds the assets to the limited-access selection", {}, false, pickCommand}},
      {"list",
       {"list [--format table|jsonl]",
        "Lists the assets",
        {{"--format", true}},
        false,
        listCommand}},
      {"albums", {"albums", "Lists the albums", {}, false, albumsCommand}},
  };
  return commands;
}

}  // namespace

bool isCommand(const std::string& command) { return commandTable().count(command) != 0; }

bool createsLibrary(const std::string& command) {
  return isCommand(command) && commandTable().at(command).createsLibrary;
}

std::string commandUsage(const std::string& command) {
  const Command& c = commandTable().at(command);
  return std::string("Usage: photolib [--library DIR] ") + c.synopsis + "\n" + c.summary + ".\n";
}

std::string commandUsage() {
  std::string text = "Usage: photolib [--library DIR] COMMAND ...\n";
  for (const char* name : {"import", "export", "list", "albums", "favorite", "touch", "delete",
                           "offload", "access", "prompt-answer", "pick"})
    text += std::string("  ") + commandTable().at(name).synopsis + "\n";
  text +=
      "The library is DIR, or $XDG_DATA_HOME/photo-library (~/.local/share/photo-library).\n"
      "photolib help COMMAND, or COMMAND --help, describes one command.\n";
  return text;
}

int runCommand(const std::string& command, const Args& args, LibraryEditor& editor,
               CommandStreams& streams) {
  const Command& c = commandTable().at(command);
  CommandWords words = readCommandWords(command, args, c.options);
  if (words.help) {
    streams.out << commandUsage(command);
    return 0;
  }
  Context context{command, words, editor, streams};
  return c.run(context);
}

}  // namespace photos
