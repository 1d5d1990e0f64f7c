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
    "  output and its extension chooses the format (.png, .jpg/.jpeg, .tif/.tiff); -o FOLDER (an\n"
    "  existing folder, or a name ending in /) writes there under the input's own name. An input is\n"
    "  never overwritten, and every file is written to a temporary beside it and renamed when\n"
    "  complete, so a failed or interrupted run leaves no partial file.\n"
    "\n"
    "Kept from the input: the alpha channel (only colour is enhanced; composed over white for\n"
    "JPEG), greyscale, the ICC profile, the resolution, EXIF, IPTC and XMP. 16-bit input is\n"
    "written with 8 bits a sample.\n"
    "\n"
    "Progress goes to standard error: a bar on a terminal, otherwise one line per file.\n"
    "Ctrl-C cancels the file in progress (nothing is written for it); a second Ctrl-C ends at once.\n"
    "\n"
    "Exit status: 0 all files written, 1 some file failed, 2 bad usage, 130 cancelled.\n"
    "\n"
    "Examples:\n"
    "  quenta scan.jpg                       writes scan.enhanced.jpg\n"
    "  quenta scan.jpg -o clear.png          writes clear.png\n"
    "  quenta *.jpg -o enhanced/             writes enhanced/NAME.jpg for each\n"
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
  app.add_option("--quality", options.quality, "JPEG quality, 1 to 100 (default 92)")
      ->type_name("N")
      ->check(CLI::Range(1, 100).description(""));
  app.add_flag("-q,--quiet", options.quiet, "Show no progress and no summary, only problems");
  app.add_option("--plugin", options.plugin, "The plug-in library (default: quenta.so beside this program)")
      ->type_name("PATH");
  // Test aid, not for users: at this progress reply, wait (up to 10 s) for a Ctrl-C. It makes
  // the cancellation test deterministic; hidden from --help by its empty group.
  app.add_option("--wait-for-cancel-at", options.waitForCancelAt)->group("");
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
