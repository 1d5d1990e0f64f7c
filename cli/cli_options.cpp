// Command-line parsing for quenta (see cli_options.h).
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "cli/help_text.h"
#include "cli/option_values.h"
#include "cli/option_words.h"
#include "cli/stream_names.h"

namespace {

// Turns the command line into a filled CliOptions, or into the exit status to end with. The
// options are first tied to their fields in a CLI11 parser; the raw words are then compared with
// the spellings read back from that same parser, and only after that does CLI11 parse them. The
// value checks and the refusal code share one string: a check leaves its own wording there, and
// the refusal prefers it to the parser's text. Registering the options therefore has to come
// before both the word check and the parse.
const char kDescription[] =
    "Enhances the contrast of photographs and scans by adaptive local tone mapping,\n"
    "through the Quenta plug-in exactly as the host application runs it. Each INPUT\n"
    "is a PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL file, - for standard input,\n"
    "or a folder with\n"
    "--recursive; without INPUT a built-in sample page is enhanced, and the command\n"
    "says where it wrote it.";

// Lines of at most 78 columns; the headings help2man knows (Environment, Examples)
// become the man page's sections, and the paragraph that starts "Exit status:"
// stands in the man page's own section instead.
const char kFooter[] =
    "Without -o each INPUT gives NAME.enhanced.EXT beside it. With one INPUT,\n"
    "-o FILE names the output and its extension chooses the format (.png, .jpg,\n"
    ".jpeg, .jpe, .jfif, .tif, .tiff, .webp, .heic, .heif, .avif, .jxl), unless\n"
    "--format says another (any name goes with --format); -o FOLDER (an existing\n"
    "folder, or a name ending in /, made when missing) writes there under the\n"
    "input's own name. An input is never\n"
    "overwritten, and every file is written to a temporary in its folder and named\n"
    "when complete, so a failed or interrupted run leaves no partial file. An input\n"
    "that is an earlier run's NAME.enhanced.EXT beside its NAME.EXT is skipped with\n"
    "a notice, so running the same command again redoes the first run. INPUT -\n"
    "reads standard input and -o - writes standard output (in the input's format\n"
    "unless --format says otherwise); messages always go to standard error. An\n"
    "INPUT named twice is done once.\n"
    "\n"
    "Kept from the input: the alpha channel (only colour is enhanced; composed over\n"
    "white for JPEG), greyscale, the ICC profile, the resolution, EXIF, IPTC and\n"
    "XMP. 16-bit PNG and TIFF input keeps its 16 bits a sample in PNG and TIFF\n"
    "outputs (--depth 8 writes 8; JPEG has 8). The output says what made it: quenta\n"
    "and its version as its software, and its settings in its XMP.\n"
    "\n"
    "Progress goes to standard error: a bar on a terminal (one overall line for a\n"
    "batch, with the time left), otherwise one line per file; a batch ends with a\n"
    "summary line. -v adds each file's times and what of it was kept. Several files\n"
    "are enhanced at once (-j), as far as memory allows. Ctrl-C, SIGTERM or SIGHUP\n"
    "cancels every file in progress (nothing is written for them; --skip-existing\n"
    "finishes the run later); a second one ends at once.\n"
    "\n"
    "Exit status: 0 all files written, 1 some file failed or was not done, 2 bad\n"
    "usage, 130 cancelled (143 by SIGTERM, 129 by SIGHUP, to the command or to any\n"
    "of its worker processes).\n"
    "\n"
    "Environment:\n"
    "  TMPDIR                  the folder standard input is copied to while it is\n"
    "                          read (default /tmp), as a file gone with the run\n"
    "\n"
    "Examples:\n"
    "  quenta scan.jpg                       writes scan.enhanced.jpg\n"
    "  quenta scan.jpg -o clear.png          writes clear.png\n"
    "  quenta *.jpg -o enhanced/             writes enhanced/NAME.jpg for each\n"
    "  quenta -r scans -o out/ --keep-folders  every picture under scans, mirrored\n"
    "  quenta -r scans --dry-run             what that would do, doing nothing\n"
    "  quenta photo.jpg --strength 60        a gentler look: 60 % of the way\n"
    "  quenta - -o - < in.png > out.png      standard input to standard output\n"
    "  quenta photo.png --compare ba.jpg     also writes a before/after picture\n"
    "  quenta --files-from list.txt --shard 2/8 -o out/ --keep-folders\n"
    "                                        this machine's eighth of an archive\n";

// Nothing is read here: CLI11 keeps a reference to each field and writes to it during app.parse,
// so options and line must both outlive the parse. A field whose option is absent keeps its
// default from CliOptions, which is how -1, 0 or an empty string can mean not given.
void addOptions(CLI::App& app, CliOptions& options, std::string& line) {
  // A name without a dash makes this a positional, and the vector takes any number of words. It is
  // not required, so a command without files parses and leaves inputs empty.
  app.add_option("INPUT", options.inputs,
                 "PNG, JPEG, TIFF, WebP, HEIC, AVIF or JPEG XL files to enhance (none:\nthe built-in sample page)")
      ->type_name("FILE");
  // Stored as typed: whether the path is a file or a folder depends on the number of inputs and on
  // what exists, which the parser does not look at.
  app.add_option("-o,--output", options.output, "Output file (one input) or folder (any number of inputs)")
      ->type_name("PATH");
  app.add_option("-c,--compare", options.compare,
                 "Also write a before/after picture side by side, labelled: a file\n"
                 "for one input, a folder for several (NAME.compare.jpg in it)")
      ->type_name("PATH");
  CLI::Option* quality =
      app.add_option("--quality", options.quality, "JPEG, WebP, HEIC, AVIF and JPEG XL quality, 1 to 100\n(default 92)")
          ->type_name("N")
          ->check(wholeNumber({"--quality", "a whole number", 1, 100}, line));
  // A typed --quality 92 and the default 92 look the same in options.quality, so the fact that it
  // was given is recorded apart; --lossless depends on that difference.
  quality->each([&options](const std::string&) { options.qualityGiven = true; });
  app.add_flag("--lossless", options.lossless,
               "Write WebP, HEIC, AVIF and JPEG XL without loss (a lossless WebP\n"
               "or JPEG XL input is written so already, unless --quality is given)");
  app.add_option("--strength", options.strength,
                 "How much of the enhancement to apply, 0 to 100 percent (default 100):\n"
                 "each byte goes that far from the input's toward the filter's,\n"
                 "to the nearest byte (halves up)")
      ->type_name("PERCENT")
      ->check(wholeNumber({"--strength", "a whole percentage", 0, 100, true}, line));
  app.add_flag("--keep-colour", options.keepColour,
               "Enhance the lightness only and keep each pixel's colour (in CIE\n"
               "L*a*b*, through the picture's ICC profile, sRGB without one): for\n"
               "photos, microscopy and products; scans of documents look best\n"
               "without it. Grey pictures are the same either way");
  // Only the name is stored. After --look dim alone, lift, noiseGuard and shadows are still -1, so
  // whoever applies the look can tell a step the user set from one that takes the look's amount.
  app.add_option("--look", options.look,
                 "A look for a kind of picture, steps around the filter: page (scans\n"
                 "and phone photos of documents: --paper --noise-guard 60), dim (dim\n"
                 "and underexposed photos: --lift 100 --noise-guard 100 --shadows 70),\n"
                 "photo (photos, backlit scenes: --keep-colour --shadows 100\n"
                 "--highlights 50). A step given as well takes its own amount")
      ->type_name("KIND")
      ->check(lookName(line));
  app.add_flag("--paper", options.paper,
               "Before the filter, make the paper white: its background, estimated on\n"
               "coarse blocks, divided out, and the darkest ink set to black");
  // The four amounts share one range, 0 to 100. Since the check refuses anything below 0, a field
  // still at -1 can only mean the option was absent: --look dim --lift 0 gives lift 0, which
  // leaves the step out, while --look dim alone gives -1, the look's own amount.
  const auto step = [&](const char* name, int& value, const char* help) {
    app.add_option(name, value, help)
        ->type_name("N")
        ->check(wholeNumber({name, "a whole amount", 0, 100, false, " (0 leaves the step out)"}, line));
  };
  step("--lift", options.lift,
       "Before the filter, lift a dim picture's lightness (on L*), by an amount\n"
       "its own histogram decides: 100 takes its median to mid-grey, 0 none");
  step("--noise-guard", options.noiseGuard,
       "After the filter, apply its change in flat areas as a smooth gain, so\n"
       "grain and noise are not sharpened: 0 (none) to 100 (all of flat areas)");
  step("--shadows", options.shadows,
       "After the filter, give back this share (0 to 100) of what it took from\n"
       "the darkest tones");
  step("--highlights", options.highlights,
       "After the filter, give back this share (0 to 100) of what it added to\n"
       "the brightest tones");
  app.add_option("--depth", options.depth,
                 "Bits a sample of PNG and TIFF outputs: 16 (default) keeps a 16-bit\n"
                 "input's fine levels, 8 writes 8 bits a sample")
      ->type_name("8|16")
      ->check(sampleDepth(line));
  app.add_option("--format", options.format,
                 "Write every output as png, jpeg, tiff, webp, heic, avif or jxl\n(default: "
                 "the output name's extension, else the input's own format)")
      ->type_name("KIND")
      ->check(formatName(line));
  // The field stays at -1, not 3, when the option is absent; the default named in the help is
  // filled in by the code that uses the field.
  app.add_option("--png-compression", options.pngCompression,
                 "PNG compression level, 0 (none, fastest) to 9 (smallest,\n"
                 "slowest); default 3, about the size of 6 in a third of the time")
      ->type_name("0-9")
      ->check(wholeNumber({"--png-compression", "a whole level", 0, 9}, line));
  app.add_option("--max-megapixels", options.maxMegapixels,
                 "Refuse files that declare more pixels than this, in millions (default\n"
                 "600; each takes about 7.5 bytes a pixel of memory, up to 11 with alpha or\n"
                 "--strength below 100)")
      ->type_name("N")
      ->check(megapixels(line));
  app.add_option("--files-from", options.filesFrom,
                 "Also enhance the files this list names, one a line (- reads\n"
                 "the list from standard input)")
      ->type_name("LIST");
  // No check is attached, so the text reaches options.shard as typed, and K and N still have to be
  // parsed and range-checked after this.
  app.add_option("--shard", options.shard,
                 "Do only part K of N of the inputs (1 <= K <= N): the same\n"
                 "inputs with K = 1..N do every file exactly once. The part is\n"
                 "chosen by a hash of each path as written: the same on every\n"
                 "machine, unmoved when the list is reordered or grows")
      ->type_name("K/N");
  app.add_flag("--skip-existing", options.skipExisting,
               "Pass over a file whose output exists already (to finish a run\n"
               "that stopped; outputs are whole or absent)");
  app.add_flag("--keep-folders", options.keepFolders,
               "Keep each input's folder under -o FOLDER/ (scans/b2/p1.tif ->\n"
               "FOLDER/scans/b2/p1.tif; an absolute path from its root; a path\n"
               "that climbs out with .. is refused)");
  app.add_flag("-r,--recursive", options.recursive,
               "Take a folder given (or listed) with the pictures in it and in its\n"
               "subfolders: every kind read, by extension in any case, in name\n"
               "order; hidden files and earlier outputs are left out");
  app.add_flag("-n,--dry-run", options.dryRun,
               "Write nothing: one line on standard output for each input, its\n"
               "output or why it would be skipped or refused (and its shard)");
  app.add_option("--report", options.report,
                 "Also append a record of every input, one JSON object a line\n"
                 "(input, output, status, reason, message, notices, size,\n"
                 "times, settings), even with --quiet; - for standard output")
      ->type_name("FILE");
  // The range starts at 1, so a 0 in options.jobs can only come from the default and means one per
  // processor.
  app.add_option("-j,--jobs", options.jobs,
                 "Files enhanced at once, each in a process of its own\n"
                 "(default: one per processor; 1: one after the other)")
      ->type_name("N")
      ->check(
          wholeNumber({"--jobs", "a whole number of files", 1, 1024, false, " (without -j: one per processor)"}, line));
  app.add_flag("-q,--quiet", options.quiet, "Show no progress and no summary, only problems");
  app.add_flag("-v,--verbose", options.verbose,
               "Also show each file's time reading, filtering and writing, and\n"
               "what of its metadata was kept or left out");
  app.add_option("--plugin", options.plugin,
                 "The plug-in library (default: quenta.so beside this program, else\n"
                 "../lib/quenta/quenta.so from its folder, as installed)")
      ->type_name("PATH");
#if defined(QUENTA_TEST_AIDS)
  // Only in the test build of the command (tests/cli): at this progress reply, wait (up to
  // 10 s) for a Ctrl-C, which makes the cancellation test deterministic.
  app.add_option("--wait-for-cancel-at", options.waitForCancelAt)->group("");
  // How long a batch worker may show no activity before it is named (30 s in the product).
  app.add_option("--stall-seconds", options.stallSeconds)->group("");
#endif
}

// The options as the checks made before parsing see them (hidden ones left out: no one is pointed to them).
std::vector<OptionSpelling> spellingsOf(const CLI::App& app) {
  std::vector<OptionSpelling> spellings;
  for (const CLI::Option* option : app.get_options()) {
    // An empty group is CLI11's way of hiding an option from the help, and the test build's
    // options are registered that way.
    if (option->get_group().empty()) continue;
    OptionSpelling spelling;
    // CLI11 gives a flag an expected count of 0, so a maximum other than 0 marks an option that is
    // followed by a value.
    spelling.takesValue = option->get_expected_max() != 0;
    // The options registered above have at most one long name each. If one were given two, the
    // last would win and the other would be missing from the word check and the suggestions.
    for (const std::string& name : option->get_lnames()) spelling.longName = name;
    for (const std::string& name : option->get_snames())
      if (name.size() == 1) spelling.shortName = name[0];
    // The positional INPUT has neither a long nor a short name and is dropped here, as it is not
    // something that can be misspelt.
    if (!spelling.longName.empty() || spelling.shortName) spellings.push_back(spelling);
  }
  return spellings;
}

// Returns the status for bad usage, so that a caller can print the line and end in one return
// statement.
int usageError(const std::string& line) {
  std::fprintf(stderr, "quenta: %s\n", line.c_str());
  return 2;
}

// --help and --version: what was asked for must reach standard output, or the status says it did not.
int printed(CLI::App& app, const CLI::ParseError& request) {
  // CLI11 prints the help or version text to standard output here. Its return value is dropped
  // because it reflects the request, not whether the text could be written.
  app.exit(request);
  // The text may still sit in the buffer, so a full disk or closed pipe can show only at the
  // flush; ferror also catches a write that failed before it. Without this, quenta --help into a
  // full disk would end with 0.
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  std::fprintf(stderr, "quenta: cannot write to standard output: %s\n", std::strerror(errno));
  return 1;
}

// The parser's "--strength: 1 required PERCENT missing" in the command's words; empty when
// the text is not that.
std::string missingValueLine(const CLI::App& app, const std::string& text) {
  // For "--strength: 1 required PERCENT missing" the name is what stands before the colon,
  // --strength, and the type name is looked up from the option, giving "--strength takes a value
  // after it (--strength PERCENT), and none was given". The match relies on CLI11's English
  // wording; any other text gives an empty string and the caller falls back to the parser's own
  // message.
  const std::size_t colon = text.find(": ");
  if (colon == std::string::npos || text.find(" required ", colon) == std::string::npos) return std::string();
  const std::string name = text.substr(0, colon);
  const CLI::Option* option = app.get_option_no_throw(name);
  if (!option) return std::string();
  const std::string value = option->get_type_name();
  return name + " takes a value after it (" + name + " " + value + "), and none was given";
}

// The line for a refusal by the parser: the first option it could not place, the validator's own, or its text.
std::string refusalLine(const CLI::App& app, const CLI::ParseError& error, const std::string& line) {
  // The three error classes are siblings under ParseError, so at most one of these branches
  // applies. A lone - is passed over because it names a standard stream, and when no unplaced word
  // looks like an option the parser's text is used.
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    for (const std::string& word : app.remaining())
      if (word.size() > 1 && word[0] == '-') return unknownOptionLine(word, spellingsOf(app));
  }
  // The check's wording is used only for a validation error; a line left empty falls through to
  // the parser's text, so the user is never shown a blank message.
  if (dynamic_cast<const CLI::ValidationError*>(&error) && !line.empty()) return line;
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    const std::string missing = missingValueLine(app, error.what());
    if (!missing.empty()) return missing;
  }
  return error.what();
}

}  // namespace

// The fields are written as parsing goes on, so a refused command can leave options partly filled:
// use them only when this returns -1.
int parseCliOptions(int argc, char** argv, CliOptions& options) {
  CLI::App app(kDescription, "quenta");
  app.footer(kFooter);
  // CLI11 reports the version request by throwing, so it comes out of the parse as an exception,
  // as --help does.
  app.set_version_flag("-V,--version", std::string("quenta ") + QUENTA_VERSION);
  layOutHelp(app);
  std::string line;
  addOptions(app, options, line);
  // The first word is the program's name and is skipped, which needs argc to be at least 1. This
  // runs ahead of the parser, so a misread word is refused with status 2 even when --help is also
  // on the line.
  const std::string misread = misreadWord(std::vector<std::string>(argv + 1, argv + argc), spellingsOf(app));
  if (!misread.empty()) return usageError(misread);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests arrive as ParseError too, with exit code 0. They must be told
    // apart before the refusal below, or --help would end with status 2.
    if (e.get_exit_code() == 0) return printed(app, e);
    return usageError(refusalLine(app, e, line));
  }
  // This can be decided only once the whole line is parsed, as the two flags may come in either
  // order.
  if (options.quiet && options.verbose) return usageError("--quiet and --verbose exclude each other: give one");
  // Works on the parsed fields, so it has to follow the parse; a refused command does not get this
  // far.
  takeStreamNames(options);
  // Outside the statuses 0, 1 and 2 returned above, so the caller can tell going on from ending.
  return -1;
}
