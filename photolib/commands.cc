/*
 * Turns a command name and its words into calls on the library editor, then into output and an
 * exit status. runCommand finds the name in one static table, reads the words against that entry's
 * options and hands its handler a Context. Handlers check their words first and only then call
 * Context::library(), which creates the library or reports a missing one; that order keeps a usage
 * error from changing anything. Words naming assets go through assetIdentifier, so an abbreviation
 * works wherever an identifier does. Most failures leave as exceptions, while export prints each
 * asset's problems and carries on, and an import of many files counts them in a tally.
 */
#include "photolib/commands.h"

#include <sys/stat.h>

#include <algorithm>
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

// What a handler gets for one run. Its references point at objects owned by runCommand or its
// caller, so a Context must not outlive that call.
struct Context {
  const std::string& name;
  const CommandWords& words;
  LibraryEditor& editor;  // through library(), once the words are checked (a dry run: as it is)
  CommandStreams& streams;
  bool createsLibrary;

  // The library, created first by the commands that may create it; the others report a
  // missing one.
  LibraryEditor& library() {
    // create() is called without asking exists() first, so it also runs when importing into a
    // library that is already there.
    if (createsLibrary)
      editor.create();
    else if (!editor.exists())
      throw CommandError("There is no photo library at " + editor.folder() + ".");
    return editor;
  }
};

using Handler = std::function<int(Context&)>;

// One row of the command table; the handler returns the exit status.
struct Command {
  const char* synopsis;  // after "photolib "
  // Ends without a full stop, because commandUsage adds one.
  const char* summary;
  std::vector<OptionSpec> options;
  bool createsLibrary;
  Handler run;
};

// The text in what completes a sentence: "needs one asset identifier" gives "The touch command
// needs one asset identifier."
void expectCount(const Context& c, std::size_t count, const char* what) {
  if (c.words.operands.size() != count)
    throw UsageError("The " + c.name + " command " + what + ".");
}

// Turns an editor's "not found" result into the error the user sees. Callers mostly pass the word
// as typed, so the message quotes what the user wrote and not the identifier it was resolved to.
void requireAsset(bool found, const std::string& identifier) {
  if (!found) throw CommandError("No asset has the identifier " + inQuotes(identifier) + ".");
}

// The asset a word names: the one whose identifier it is, else the one whose identifier
// starts with it (letters in either case), as git takes a commit's abbreviated name.
std::string assetIdentifier(LibraryEditor& library, const std::string& word) {
  // An empty word is a prefix of every identifier, so in a library with a single asset it would
  // otherwise select that asset.
  requireAsset(!word.empty(), word);
  // Two matches are enough to tell a unique prefix from an ambiguous one, so no more are asked
  // for.
  std::vector<std::string> found = library.identifiersStartingWith(word, 2);
  requireAsset(!found.empty(), word);
  // A complete identifier is accepted even when a longer one begins with it. This looks at the
  // first match alone, so it relies on an exact match being listed first.
  if (found.size() > 1 && found.front() != word)
    throw CommandError("More than one asset's identifier starts with " + inQuotes(word) +
                       "; give more of it.");
  return found.front();
}

// Every word's asset, before anything is changed.
std::vector<std::string> assetIdentifiers(LibraryEditor& library,
                                          std::vector<std::string>::const_iterator begin,
                                          std::vector<std::string>::const_iterator end) {
  // An unknown or ambiguous word throws here, while the list is still being built. With "delete A1
  // B2", a bad B2 therefore stops the command before A1 is removed.
  std::vector<std::string> identifiers;
  for (auto word = begin; word != end; ++word)
    identifiers.push_back(assetIdentifier(library, *word));
  return identifiers;
}

// --- import ---

const char* const manyFileOptions[] = {"--dry-run", "--verbose", "--skip-copies"};
// Any of these sends the import to importOneAsset, which gives them to exactly one asset.
// --allow-duplicates and --quiet are in neither list, so they may accompany both kinds of import.
const char* const singleAssetOptions[] = {"--favorite", "--created", "--no-date", "--live",
                                          "--also"};

// stat follows symbolic links, so a link to a folder counts as a folder. A path that cannot be
// examined counts as no folder; as a lone operand without many-file options it then reaches
// openSource, which reports the problem.
bool isFolder(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<Seconds> creationDateOption(const CommandWords& words) {
  auto created = words.values("--created");
  if (created.empty()) return std::nullopt;
  // When --created is given more than once, the last value counts.
  auto date = parseIsoDate(created.back());
  if (!date)
    throw UsageError(
        "The option --created needs an ISO 8601 date such as 2023-06-01T12:00:00Z, not " +
        inQuotes(created.back()) + ".");
  return date;
}

// A source file kept open from the first check to the copying. Probing, decoding, comparing and
// staging all use this one descriptor, so they see the same file even if the path is renamed or
// replaced meanwhile.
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
  // Unlike --created, where a later value replaces an earlier one, a second --live is refused: an
  // asset made here has at most one paired video.
  if (w.values("--live").size() > 1) throw UsageError("The option --live can be given only once.");
  if (w.has("--created") && w.has("--no-date"))
    throw UsageError("The options --created and --no-date cannot be used together.");
  std::optional<Seconds> created = creationDateOption(w);

  // Every named file is opened, and the main one probed, before c.library() is called below. A
  // mistyped path therefore fails without creating a library.
  OpenedFile main = openFile(w.operands.front());
  std::vector<OpenedFile> also;
  for (const std::string& path : w.values("--also")) also.push_back(openFile(path));
  std::optional<OpenedFile> live;
  if (w.has("--live")) live = openFile(w.values("--live").front());

  MediaProbe probe = probeSource(main.fd.get(), main.path);
  std::shared_ptr<const Image> picture;
  // Decoding to the end refuses a damaged photo before anything is stored. The decoded picture is
  // kept so the preview can be written after the commit without decoding again.
  if (probe.kind == MediaKind::image) picture = decodeOrRefuse(main.fd.get(), main.path);
  static const std::map<MediaKind, std::pair<MediaType, ResourceType>> kinds = {
      {MediaKind::image, {MediaType::image, ResourceType::photo}},
      {MediaKind::movie, {MediaType::video, ResourceType::video}},
      {MediaKind::audio, {MediaType::audio, ResourceType::audio}},
  };
  // at() throws for a media kind the map does not hold, so a new MediaKind needs a row above
  // before it can be imported here.
  auto [mediaType, resourceType] = kinds.at(probe.kind);
  if (live && probe.kind != MediaKind::image)
    throw CommandError("The option --live pairs a video with a photo, but " + main.path +
                       " is not a photo.");
  if (live && probeMedia(live->fd.get()).kind != MediaKind::movie)
    throw CommandError("The option --live pairs a video with a photo, but " + live->path +
                       " is not a video.");

  LibraryImport::Pending pending;
  NewAsset& asset = pending.asset;
  asset.mediaType = mediaType;
  asset.pixelWidth = probe.pixelWidth;
  asset.pixelHeight = probe.pixelHeight;
  asset.favorite = w.has("--favorite");
  // The date comes from the first of these that applies: --created, the capture date found in the
  // file, the file's modification time. --no-date leaves it empty even when the file holds a
  // capture date.
  if (created)
    asset.creationDate = created;
  else if (!w.has("--no-date"))
    asset.creationDate = probe.captureDate ? *probe.captureDate : modificationTime(main.st);
  // files runs parallel to asset.resources: main file first, then the alternates, then the paired
  // video. The two lists must grow together, since pending.files is staged in this order. The
  // pointers stay valid because also and live no longer change from here on.
  std::vector<const OpenedFile*> files = {&main};
  asset.resources.push_back({resourceType, main.path, originalName(main.path)});
  for (const OpenedFile& file : also) {
    asset.resources.push_back({ResourceType::alternatePhoto, file.path, originalName(file.path)});
    files.push_back(&file);
  }
  if (live) {
    // The subtype bit and the pairedVideo resource go together; both are set only when --live was
    // given.
    asset.mediaSubtypes |= liveSubtypeBit;
    asset.resources.push_back({ResourceType::pairedVideo, live->path, originalName(live->path)});
    files.push_back(&*live);
  }

  bool allowDuplicates = w.has("--allow-duplicates");
  // Duplicates are looked for twice: by existingCopy below, before any file is staged, and again
  // through the commit's outcome. Both end in the same message, built by the duplicate lambda.
  pending.refuseDuplicate = !allowDuplicates;
  LibraryEditor& library = c.library();
  std::unique_ptr<LibraryImport> import = library.beginImport();
  auto duplicate = [&](const std::string& identifier) {
    return CommandError(main.path + " is already in the library as asset " + inQuotes(identifier) +
                        "; --allow-duplicates imports it again.");
  };
  if (!allowDuplicates)
    if (auto existing = existingCopy(*import, main.fd.get(), main.st.st_size, main.path,
                                     asset.resources.front().originalFilename))
      throw duplicate(*existing);
  // If staging any file fails, those staged before it are discarded and the error goes on to the
  // caller. For instance, when the third of three files fails, pending.files holds two entries to
  // discard.
  try {
    for (const OpenedFile* file : files)
      pending.files.push_back(import->stage(file->fd.get(), file->path));
  } catch (...) {
    import->discard(pending.files);
    throw;
  }
  // commit takes a list of pending assets; this list has one, so its first outcome is the answer.
  LibraryImport::Outcome outcome = import->commit({pending}).front();
  if (outcome.duplicate) throw duplicate(outcome.identifier);
  // Only photos were decoded, so videos and audio store no preview here. The preview belongs to
  // the main file, the first one staged, and needs the modification date that the commit returns.
  if (picture)
    storePreview(library.folder(), pending.files.front().storedName, outcome.modificationDate,
                 *picture);
  // The identifier alone goes to standard output, so a script can capture it and pass it to
  // another command.
  c.streams.out << outcome.identifier << "\n";
  return 0;
}

// Chooses between two imports with different output: importOneAsset prints the new identifier,
// importMany leads to a summary line. "import a.jpg" takes the first way, while "import -v a.jpg",
// "import a.jpg b.jpg" and "import folder" take the second.
int importCommand(Context& c) {
  const CommandWords& w = c.words;
  if (w.operands.empty()) throw UsageError("The import command needs a file or folder to import.");
  bool singleAsset = false;
  for (const char* option : singleAssetOptions) singleAsset = singleAsset || w.has(option);
  if (singleAsset && w.operands.size() > 1)
    throw UsageError(
        "The options --favorite, --created, --no-date, --live and --also describe one file; "
        "import it on its own.");
  bool manyFileOption = false;
  for (const char* option : manyFileOptions) manyFileOption = manyFileOption || w.has(option);
  if (singleAsset && manyFileOption)
    throw UsageError(
        "The options --dry-run, --verbose and --skip-copies are for imports that end with a "
        "summary, not with --favorite, --created, --no-date, --live or --also.");
  // A single-asset option with a folder also goes this way, and openSource then refuses the folder
  // because it is not a regular file.
  if (singleAsset || (!manyFileOption && w.operands.size() == 1 && !isFolder(w.operands.front())))
    return importOneAsset(c);
  ImportSettings settings;
  settings.allowDuplicates = w.has("--allow-duplicates");
  settings.dryRun = w.has("--dry-run");
  settings.skipCopies = w.has("--skip-copies");
  if (w.has("--verbose")) settings.listing = &c.streams.out;
  // The names listed take the place of the progress line.
  settings.showProgress = c.streams.errIsTerminal && !w.has("--quiet") && !settings.listing;
  // A dry run reads the library, when there is one, and creates nothing.
  LibraryEditor& library = settings.dryRun ? c.editor : c.library();
  ImportTally tally = importMany(library, w.operands, settings, c.streams.err);
  c.streams.out << tallyLine(tally) << "\n";
  // Duplicates and skipped files leave the status at 0; only refused or failed ones make it 1. An
  // import with 5 duplicates and 1 refused file returns 1.
  return tally.refused + tally.failed == 0 ? 0 : 1;
}

// --- changes ---

int favoriteCommand(Context& c) {
  expectCount(c, 2, "needs an asset identifier and on or off");
  const Args& a = c.words.operands;
  // Checked before c.library(), so a wrong word is reported as a usage error even when there is no
  // library.
  if (a[1] != "on" && a[1] != "off")
    throw UsageError("The favorite command takes on or off, not " + inQuotes(a[1]) + ".");
  LibraryEditor& library = c.library();
  std::string identifier = assetIdentifier(library, a[0]);
  requireAsset(library.setFavorite(identifier, a[1] == "on"), a[0]);
  return 0;
}

// Serves the commands that change one asset and report whether they found it. The editor method is
// a template argument, so each instantiation is a plain function that fits Handler and can stand
// in the table.
template <bool (LibraryEditor::*change)(const std::string&)>
int assetCommand(Context& c) {
  expectCount(c, 1, "needs one asset identifier");
  LibraryEditor& library = c.library();
  std::string identifier = assetIdentifier(library, c.words.operands[0]);
  requireAsset((library.*change)(identifier), c.words.operands[0]);
  return 0;
}

// Shared by access and prompt-answer. It takes the Context as const, so it cannot call library():
// the word is judged without touching the library.
AuthorizationStatus statusArgument(const Context& c) {
  if (c.words.operands.size() != 1)
    throw UsageError("The " + c.name + " command needs one access state: " + accessStates + ".");
  auto status = parseAuthorizationStatus(c.words.operands[0]);
  if (!status)
    throw UsageError("The access state " + inQuotes(c.words.operands[0]) + " is unknown; use " +
                     accessStates + ".");
  return *status;
}

// The change returns nothing, so a failure can reach the user only as an exception.
template <void (LibraryEditor::*change)(AuthorizationStatus)>
int statusCommand(Context& c) {
  // Must come before c.library(): both commands using this template may create the library, and a
  // misspelt state would otherwise leave a new one behind.
  AuthorizationStatus status = statusArgument(c);
  (c.library().*change)(status);
  return 0;
}

// A change of several assets at once; the change names the one it does not know.
template <std::optional<std::string> (LibraryEditor::*change)(const std::vector<std::string>&)>
int assetsCommand(Context& c) {
  if (c.words.operands.empty())
    throw UsageError("The " + c.name + " command needs at least one asset identifier.");
  LibraryEditor& library = c.library();
  const Args& a = c.words.operands;
  // All words are resolved before the change is called with the whole list. An identifier it hands
  // back is one it did not know, and requireAsset(false, ...) then always throws.
  if (auto unknown = (library.*change)(assetIdentifiers(library, a.begin(), a.end())))
    requireAsset(false, *unknown);
  return 0;
}

// --- reading ---

// The dates a --from or --to word names; a day alone stands for the whole day.
std::optional<Seconds> rangeOption(const CommandWords& w, const char* option, bool end) {
  // The option may be repeated; the last value counts.
  auto values = w.values(option);
  if (values.empty()) return std::nullopt;
  const std::string& text = values.back();
  auto date = parseIsoDate(text);
  if (!date)
    throw UsageError(std::string("The option ") + option +
                     " needs an ISO 8601 date such as 2023-06-01, not " + inQuotes(text) + ".");
  // sizeof includes the terminating null character, so this is 11 - 1 = 10, the length of a date
  // without a time.
  constexpr std::size_t dayOnly = sizeof "YYYY-MM-DD" - 1;
  // As an upper bound, 2023-06-01 becomes 2023-06-01T23:59:59.999999, so photos taken during that
  // day are included. 2023-06-01T12:00 has 16 characters and stays as written. A lower bound needs
  // no change, since a day alone already means its midnight.
  if (end && text.size() == dayOnly) date = parseIsoDate(text + "T23:59:59.999999");
  return date;
}

// What list shows; an empty bound leaves that side open.
struct ListFilter {
  bool favoritesOnly = false;
  std::optional<Seconds> from, to;  // both inclusive
};

ListFilter listFilter(const CommandWords& w) {
  ListFilter filter;
  filter.favoritesOnly = w.has("--favorites");
  // Refusing the mix also means that the --from and --to lines further down cannot overwrite the
  // bounds set by --year.
  if (w.has("--year") && (w.has("--from") || w.has("--to")))
    throw UsageError("The option --year cannot be used with --from or --to.");
  if (w.has("--year")) {
    const std::string year = w.values("--year").back();
    constexpr std::size_t digits = 4;
    bool fourDigits =
        year.size() == digits && year.find_first_not_of("0123456789") == std::string::npos;
    auto first = fourDigits ? parseIsoDate(year + "-01-01") : std::nullopt;
    if (!first)
      throw UsageError("The option --year needs a year such as 2023, not " + inQuotes(year) + ".");
    // --year 2023 runs from 2023-01-01 at midnight to 2023-12-31T23:59:59.999999. Neither text
    // names a zone, so both are read as local time.
    filter.from = first;
    filter.to = parseIsoDate(year + "-12-31T23:59:59.999999");
  }
  if (auto from = rangeOption(w, "--from", false)) filter.from = from;
  if (auto to = rangeOption(w, "--to", true)) filter.to = to;
  return filter;
}

bool passes(const ListFilter& filter, const AssetListing& asset) {
  if (filter.favoritesOnly && !asset.favorite) return false;
  // An undated asset passes only while no date bound is set; with either bound it is left out, as
  // it cannot be placed in the range. The test for a missing date also protects the dereferences
  // below.
  if (!filter.from && !filter.to) return true;
  if (!asset.creationDate) return false;
  return (!filter.from || *asset.creationDate >= *filter.from) &&
         (!filter.to || *asset.creationDate <= *filter.to);
}

// Oldest capture first, as a timeline reads; undated assets last, in the order added.
void sortByCaptureDate(std::vector<AssetListing>& assets) {
  // The sort must be stable: undated assets compare as equal to each other, as do assets with the
  // same date, and keep the order they came in.
  std::stable_sort(assets.begin(), assets.end(), [](const AssetListing& a, const AssetListing& b) {
    // With a date missing on either side, a comes first only if it is the dated one. Two undated
    // assets give false both ways, which the sort needs for a consistent order.
    if (!a.creationDate || !b.creationDate) return a.creationDate && !b.creationDate;
    return *a.creationDate < *b.creationDate;
  });
}

int listCommand(Context& c) {
  expectCount(c, 0, "takes no arguments");
  auto formats = c.words.values("--format");
  // A person at a terminal gets the table, a pipe or file gets one JSON object per line; --format
  // overrides this, and its last value wins.
  std::string format =
      formats.empty() ? (c.streams.outIsTerminal ? "table" : "jsonl") : formats.back();
  if (format != "table" && format != "jsonl")
    throw UsageError("The option --format takes table or jsonl, not " + inQuotes(format) + ".");
  // Read before the library is opened, so a bad date is a usage error even where no library
  // exists.
  ListFilter filter = listFilter(c.words);
  std::vector<AssetListing> assets;
  for (AssetListing& asset : c.library().listAssets())
    if (passes(filter, asset)) assets.push_back(std::move(asset));
  sortByCaptureDate(assets);
  if (format == "table")
    printTable(assets, c.streams.out);
  else
    printJsonLines(assets, c.streams.out);
  return 0;
}

int albumsCommand(Context& c) {
  expectCount(c, 0, "takes no arguments");
  for (const AlbumListing& album : c.library().albums()) {
    // The ordered variant keeps title ahead of assets; the default JSON type would sort the keys
    // by name.
    nlohmann::ordered_json line = {{"title", album.title}, {"assets", album.assetIdentifiers}};
    // An indent of -1 keeps each album on one line. With the replace handler, invalid UTF-8 in a
    // title is written as U+FFFD; the default handler would throw and end the listing there.
    c.streams.out << line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)
                  << "\n";
  }
  return 0;
}

int exportCommand(Context& c) {
  const Args& a = c.words.operands;
  if (a.size() < 2)
    throw UsageError("The export command needs asset identifiers and a folder to copy into.");
  const std::string& path = a.back();
  LibraryEditor& library = c.library();
  // The last operand is the folder, the rest are assets: "export A1 B2 out" resolves A1 and B2 and
  // copies into out. All are resolved before the folder is opened, so an unknown one stops the
  // command before any copying.
  std::vector<std::string> identifiers = assetIdentifiers(library, a.begin(), a.end() - 1);
  OwnedFd folder = openExportFolder(path);
  int status = 0;
  for (const std::string& identifier : identifiers) {
    std::vector<std::string> problems;
    // A CommandError for one asset becomes one of its problems and the loop goes on to the next.
    // Other exceptions end the whole export.
    try {
      problems = exportAsset(library, identifier, folder.get(), path);
    } catch (const CommandError& e) {
      problems.push_back(e.what());
    }
    for (const std::string& problem : problems) c.streams.err << "photolib: " << problem << "\n";
    // One asset with a problem is enough for status 1, even if the others were exported.
    if (!problems.empty()) status = 1;
  }
  return status;
}

// Built on the first call and kept for the life of the process, so references to its entries, such
// as the one runCommand holds, stay valid. The flag before each handler is createsLibrary: true
// for import, access and prompt-answer, false for the rest.
const std::map<std::string, Command>& commandTable() {
  static const std::map<std::string, Command> commands = {
      {"import",
       {"import [--allow-duplicates] [--skip-copies] [--dry-run|-n] [--verbose|-v] [--quiet]"
        " PATH...\n"
        "  photolib import [--favorite] [--created ISO8601] [--no-date] [--live VIDEO]"
        " [--also FILE]... FILE",
        "Adds photos, videos and audio files; folders are walked. In a folder, a JPEG or HEIC\n"
        "and the raws and video of the same name (in any letter case) become one asset: the\n"
        "photo with its raws as alternates, a live photo with its video. -n (--dry-run)\n"
        "reports what would be done and changes nothing; -v (--verbose) names each file;\n"
        "--skip-copies skips photos already in the library under another name",
        {{"--favorite", false},
         {"--created", true},
         {"--no-date", false},
         {"--live", true},
         {"--also", true},
         {"--allow-duplicates", false},
         {"--quiet", false},
         {"--dry-run", false, "-n"},
         {"--verbose", false, "-v"},
         {"--skip-copies", false}},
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
       {"delete ID...",
        "Removes the assets and their files, all of them or none",
        {},
        false,
        assetsCommand<&LibraryEditor::removeAll>}},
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
       {"pick ID...",
        "Adds the assets to the limited-access selection",
        {},
        false,
        assetsCommand<&LibraryEditor::pick>}},
      {"list",
       {"list [--favorites] [--year YYYY] [--from DATE] [--to DATE] [--format table|jsonl]",
        "Lists the assets, oldest capture first (undated last): only favourites with\n"
        "--favorites, only those taken in a year (local time) with --year, or from one date\n"
        "to another with --from and --to (ISO 8601, such as 2023-06-01 or\n"
        "2023-06-01T12:00:00Z; a day alone counts whole), both included",
        {{"--format", true},
         {"--favorites", false},
         {"--year", true},
         {"--from", true},
         {"--to", true}},
        false,
        listCommand}},
      {"albums", {"albums", "Lists the albums", {}, false, albumsCommand}},
  };
  return commands;
}

}  // namespace

bool isCommand(const std::string& command) { return commandTable().count(command) != 0; }

// The command must be in the table, since at() throws for an unknown name; isCommand tells
// beforehand. The same holds for runCommand.
std::string commandUsage(const std::string& command) {
  const Command& c = commandTable().at(command);
  return std::string("Usage: photolib [--library DIR] ") + c.synopsis + "\n" + c.summary + ".\n";
}

std::string commandUsage() {
  std::string text = "Usage: photolib [--library DIR] COMMAND ...\n";
  // The names are listed by hand because the map would give them alphabetically. A new command
  // must be added here as well to show up in the general usage, and a name the table lacks would
  // make at() throw.
  for (const char* name : {"import", "export", "list", "albums", "favorite", "touch", "delete",
                           "offload", "access", "prompt-answer", "pick"})
    text += std::string("  ") + commandTable().at(name).synopsis + "\n";
  text +=
      "The library is DIR, or $XDG_DATA_HOME/photo-library (~/.local/share/photo-library).\n"
      "photolib help COMMAND, or COMMAND --help, describes one command.\n"
      "Exit status: 0 on success; 1 when something failed (an import of many files: when a\n"
      "file was refused or failed); 2 for a usage error, which changes nothing.\n";
  return text;
}

int runCommand(const std::string& command, const Args& args, LibraryEditor& editor,
               CommandStreams& streams) {
  const Command& c = commandTable().at(command);
  CommandWords words = readCommandWords(command, args, c.options);
  // Returns before a Context exists, so asking for help neither creates a library nor complains
  // that one is missing.
  if (words.help) {
    streams.out << commandUsage(command);
    return 0;
  }
  Context context{command, words, editor, streams, c.createsLibrary};
  return c.run(context);
}

}  // namespace photos
