// Command-line parsing for quenta (see cli_options.h).
#include "cli/cli_options.h"

#include <CLI/CLI.hpp>

namespace {

const char kDescription[] =
    "Enhances the contrast of photographs and scans by adaptive local tone mapping, through the\n"
    "Quenta plug-in exactly as the host application runs it. Without INPUT it enhances a built-in\n"
    "sample page and says where it wrote it.";

const char kFooter[] =
    "Outputs:\n"
    "  Without -o each INPUT gives NAME.enhanced.EXT beside it. With one INPUT, -o FILE names the\n"
    "  output and its extension chooses the format (.png, .jpg/.jpeg/.jpe/.jfif, .tif/.tiff);\n"
    "  -o FOLDER (an existing folder, or a name ending in /, made when missing) writes there under\n"
    "  the input's own name. An input is never overwritten, and every file is written to a\n"
    "  temporary beside it and renamed when complete, so a failed or interrupted run leaves no\n"
    "  partial file. An input that is an earlier run's NAME.enhanced.EXT beside its NAME.EXT is\n"
    "  skipped with a notice, so running the same command again redoes the first run.\n"
    "  INPUT - reads standard input and -o - writes standard output (in the input's format\n"
    "  unless --format says otherwise); messages always go to standard error.\n"
    "\n"
    "Kept from the input: the alpha channel (only colour is enhanced; composed over white for\n"
    "JPEG), greyscale, the ICC profile, the resolution, EXIF, IPTC and XMP. 16-bit input is\n"
    "written with 8 bits a sample.\n"
    "\n"
    "Progress goes to standard error: a bar on a terminal (one overall line for a batch), otherwise\n"
    "one line per file. Several files are enhanced at once (-j), as far as memory allows.\n"
    "Ctrl-C cancels every file in progress (nothing is written for them); a second Ctrl-C ends at once.\n"
    "\n"
    "Exit status: 0 all files written, 1 some file failed, 2 bad usage, 130 cancelled.\n"
    "\n"
    "Examples:\n"
    "  quenta scan.jpg                       writes scan.enhanced.jpg\n"
    "  quenta scan.jpg -o clear.png          writes clear.png\n"
    "  quenta *.jpg -o enhanced/             writes enhanced/NAME.jpg for each (making the folder)\n"
    "  quenta photo.jpg --strength 60        a gentler look: 60 % of the way\n"
    "  quenta - -o - < in.png > out.png      standard input to standard output\n"
    "  quenta --files-from list.txt --shard 2/8 -o out/ --skip-existing\n"
    "                                        this machine's eighth of an archive (docs/archives.md)\n"
    "  quenta photo.png --compare ba.jpg     also writes a before/after picture\n";

void addOptions(CLI::App& app, CliOptions& options) {
  app.add_option("INPUT", options.inputs, "PNG, JPEG or TIFF files to enhance (none: the built-in sample page)")
      ->type_name("FILE");
  app.add_option("-o,--output", options.output, "Output file (one input) or folder (any number of inputs)")
      ->type_name("PATH");
  app.add_option("-c,--compare", options.compare,
                 "Also write a before/after picture side by side: a file for one\n"
                 "input, a folder for several (NAME.compare.jpg in it)")
      ->type_name("PATH");
  CLI::Option* quality = app.add_option("--quality", options.quality, "JPEG quality, 1 to 100 (default 92)")
                             ->type_name("N")
                             ->check(CLI::Range(1, 100).description(""));
  quality->each([&options](const std::string&) { options.qualityGiven = true; });
  app.add_option("--strength", options.strength,
                 "How much of the enhancement to apply, 0 to 100 percent (default 100):\n"
                 "each byte goes that far from the input's toward the filter's,\n"
                 "to the nearest byte (halves up)")
      ->type_name("PERCENT")
      ->check(CLI::Range(0, 100).description(""));
  app.add_option("--format", options.format,
                 "Write every output as png, jpeg or tiff (default: the output\n"
                 "name's extension, else the input's own format)")
      ->type_name("KIND")
      ->check(CLI::IsMember({"png", "jpeg", "jpg", "jpe", "jfif", "tiff", "tif"}, CLI::ignore_case).description(""));
  app.add_option("--png-compression", options.pngCompression,
                 "PNG compression level, 0 (none, fastest) to 9 (smallest,\n"
                 "slowest); default 3, about the size of 6 in a third of the time")
      ->type_name("0-9")
      ->check(CLI::Range(0, 9).description(""));
  app.add_option("--max-megapixels", options.maxMegapixels,
                 "Refuse files that declare more pixels than this, in millions (default\n"
                 "600; each takes about 10 bytes a pixel of memory)")
      ->type_name("N")
      ->check(CLI::Range(0.01, 100000.0).description(""));
  app.add_option("--files-from", options.filesFrom,
                 "Also enhance the files this list names, one a line (- reads\n"
                 "the list from standard input)")
      ->type_name("LIST");
  app.add_option("--shard", options.shard,
                 "Do only part K of N of the inputs (1 <= K <= N): the same\n"
                 "inputs with K = 1..N do every file exactly once. The part is\n"
                 "chosen by a hash of each path as written: the same on every\n"
                 "machine, unmoved when the list is reordered or grows")
      ->type_name("K/N");
  app.add_flag("--skip-existing", options.skipExisting,
               "Pass over a file whose output exists already (to finish a run\n"
               "that stopped; outputs are whole or absent)");
  app.add_option("-j,--jobs", options.jobs,
                 "Files enhanced at once, each in a process of its own\n"
                 "(default: one per processor; 1: one after the other)")
      ->type_name("N")
      ->check(CLI::Range(1, 1024).description(""));
  app.add_flag("-q,--quiet", options.quiet, "Show no progress and no summary, only problems");
  app.add_option("--plugin", options.plugin, "The plug-in library (default: quenta.so beside this program)")
      ->type_name("PATH");
#if defined(QUENTA_TEST_AIDS)
  // Only in the test build of the command (tests/cli): at this progress reply, wait (up to
  // 10 s) for a Ctrl-C, which makes the cancellation test deterministic.
  app.add_option("--wait-for-cancel-at", options.waitForCancelAt)->group("");
#endif
}

}  // namespace

int parseCliOptions(int argc, char** argv, CliOptions& options) {
  CLI::App app(kDescription, "quenta");
  app.footer(kFooter);
  app.set_version_flag("-V,--version", std::string("quenta ") + QUENTA_VERSION);
  app.get_formatter()->column_width(24);
  addOptions(app, options);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e);
    return status == 0 ? 0 : 2;
  }
  return -1;
}
