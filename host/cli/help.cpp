/*
 * Supplies what --help prints: HelpText picks a text by command name, and PrintHelp writes it to
 * standard output and reports success. The info, pages and repair commands return PrintHelp's
 * result as their own exit code, before they check their operands or touch a file. The texts are
 * constants private to this file. No code ties them to the option lists that the commands pass to
 * ParseArguments, so an option added, renamed or dropped there must be changed here by hand, as
 * must a change in what a command refuses.
 */
#include "host/cli/help.h"

#include <cstdio>

namespace {

// The text for no particular command, and HelpText's answer to a name it does not know. It holds
// what applies to all commands, the --module, quiet, verbose and help options and the exit codes,
// so the texts below need not repeat them. Being raw literals, these texts print as laid out: they
// start right after the opening parenthesis so that no blank line comes first, and their last line
// break ends the output. A closing parenthesis directly followed by a double quote would end the
// literal early.
constexpr const char* Overview = R"(pcx: read and write PCX images and DCX multi-page files

usage: pcx [--module PATH] COMMAND [ARGS...]
       pcx --help | --version

commands:
  info FILE... [--json]          what each PCX, DCX, PNG or PNM file holds, page by page
  pages DCX [--json]             the page table of a DCX file: offsets, sizes, verdicts
  check FILE... [--json]         every damage of every page, without converting
  convert IN OUT [options]       PCX or DCX page to PNG/PBM/PGM/PPM/PAM/PNM, a
                                 DCX file to TIFF, or PNG/PNM/TIFF to PCX, or
                                 to a new DCX file
  convert IN... -o DIR           many files at once, in parallel
  extract DCX... -o DIR          every page (or --pages LIST) to its own file
  append DCX IMAGE...            add images as new last pages of a DCX file
  repair DCX                     undo an append to DCX that did not finish

options for every command:
  --module PATH   the filter module to load (also $PCX_FILTER_MODULE); by
                  default libpcxfilter.so next to pcx or in ../lib
  -q, --quiet     no warnings, no summary, no progress bar; errors only
  -v, --verbose   a line on standard error for each file or page done
  -h, --help      help for the command

Options are spelt as getopt spells them: --jobs 4, --jobs=4, -j 4, -j4,
short flags together (-qh); each option at most once; -- ends the options.
A FILE or IN of - is standard input; pipes, FIFOs and <(...) work too (read
into a private temporary file first). convert's OUT may be - (standard
output), with --format.

exit codes:
  0  success
  1  internal error (out of memory)
  2  usage error: bad command line
  3  an input could not be read or was refused (not PCX, truncated, no such page)
  4  an output could not be written (no space, not allowed, name taken, format
     cannot hold it)
  5  the filter module could not be loaded
  6  done, but the folder could not be flushed: the change may not survive a
     crash; do not run it again (an append would add its pages twice)
  In batches, the highest code of the failures.
)";

// DescribeFile and DescribeOther keep these promises. A refused page is listed with its reason,
// the pages after it are still described, and the command then returns BadInput. A missing
// 256-colour palette is only a remark on the page's line and does not change the result. "Where
// the file gives one" matches the "no resolution given" of the text listing and the members left
// out of the JSON.
constexpr const char* Info = R"(usage: pcx info FILE... [--json]

FILE may be - (standard input), a pipe or a FIFO.

For each file: its format and the number of pages; for each page of a PCX
or DCX file its width, height and depth, planes x bits, resolution, and the
size and offset of the coded page; for a PNG or PNM file its width, height
and depth, colour type, samples x bits, and resolution where the file gives
one. Refused pages (a header that describes no image, data that ends before
the last row, a 256-colour palette block cut short) are listed with the
reason, and the exit code is 3; a 256-colour page without its palette is
listed as shown in greys.

  --json   one JSON document with an entry per file (see the README)
)";

// A plain PCX is welcome too, because TableFile opens its file with the default PcxOrDcx types.
// RunPages takes exactly one operand, unlike info and check, hence no dots after DCX in the usage
// line. The exit code is not mentioned as it is for those two: a page with a bad verdict still
// leaves pages successful, so a script that wants a failure for damage should run check.
constexpr const char* Pages = R"(usage: pcx pages DCX [--json]

DCX may be - (standard input), a pipe or a FIFO.

The page table of a DCX (or PCX) file: each page's offset and size in bytes,
as its directory gives them, and its verdict: sound, truncated in row R,
palette missing, palette cut short, past the end of the file, header
refused, or sharing its place with another page or the directory (pcx check
says more).

  --json   the table as a JSON document (see the README)
)";

// Stricter than info about the same file: a missing 256-colour palette is named among the damages
// here, while info lists such a page as shown in greys and still succeeds. The last paragraph is
// what scripts rely on, since one unsound page among many files is enough to turn the exit code
// into 3.
constexpr const char* Check = R"(usage: pcx check FILE... [--json]

FILE may be - (standard input), a pipe or a FIFO.

Validates PCX and DCX files without converting them: every damage of every
page, with where it is in the file. A page is sound when its header
describes an image and its own bytes (up to the next page, the end of the
file, or its 256-colour palette) hold every row; its last line may lack its
padding. Damages named: the data ends in row R (truncated), a 256-colour
palette missing (the page loads in greys) or its block cut short, a
directory slot past the end of
the file, two pages at one offset or a page inside the directory, a header
refused with the reason, and the journal or hidden copy that an interrupted
append left beside the file. Each page is read once.

  --json   one JSON document with an entry per file, each page's damages
           with their kind, message, offset and row (see the README)

The exit code is 0 only when every page of every file is sound, else 3.
)";

// The texts of append and extract point here for --depth, --keep-damaged or the way a PCX page is
// saved, so rewording those entries changes what the other two promise. The usage has two forms
// because -j and --json belong to -o alone, and --no-wait stands inside the brackets of --force
// because it means nothing without it. The default depth by example: red and blue alone give 8
// bits, not 1, as many readers show 1-bit pages in black and white; 16 colours give 4 bits, 17
// give 8, and 257 give 24.
constexpr const char* Convert = R"(usage: pcx convert IN OUT [-t F] [--page N] [--depth D] [--force [--no-wait]] [--keep-damaged]
       pcx convert IN... -o DIR [-t F] [--page N] [--depth D] [-j N] [--force [--no-wait]] [--keep-damaged]
                    [--json]

The input's kind is read from its content, the output's from its extension
or --format:
  PCX or DCX page  ->  .png .pbm .pgm .ppm .pam, or .pnm (PBM, PGM or PPM,
                       whichever holds the page exactly)
  PCX or DCX file  ->  .tif or .tiff: every page (or the --page N), black
                       and white 1-bit pages in CCITT Group 4, the others
                       Deflate-coded with their palettes, RGB at 24 bits,
                       each with its resolution
  PCX or DCX file  ->  .pdf: every page (or the --page N), each at its
                       physical size, its pixels kept exactly
  PNG or PNM       ->  .pcx, or .dcx (a DCX file of that one page)
  TIFF             ->  .pcx (page 1, or the --page N), or .dcx (every page,
                       or the --page N)
  PCX or DCX page  ->  .pcx or .dcx as well (to change the depth)

IN may be - (standard input), a pipe or a FIFO; OUT may be - (standard
output), which needs --format, or a pipe, FIFO or device, written in place.
PNG and PNM go out as they are written; PCX and DCX are written to a private
temporary file first, then copied out. A terminal gets no image.

convert writes new files: an output name that is taken is refused, unless
--force. To add pages to a DCX file, use pcx append.

  --page N    the page of a DCX or TIFF input (default 1; without --page, a
              warning says when the input has more pages than the one
              written); a PNG or PNM input has no pages, and is refused
              with --page
  --depth D   1, 4, 8 or 24 bits for PCX output. The default is the smallest
              that holds every colour exactly and that common readers show
              right: black and white 1 bit, two other colours 8 bits, up to
              16 colours 4 bits, up to 256 8 bits, else 24. A smaller depth
              reduces the colours, with a warning: to black and white by
              Floyd-Steinberg error diffusion at 1 bit; to a palette chosen
              by median cut, each pixel taking the nearest entry, at 4 and 8
              bits. --depth 1 keeps two other colours, with a warning: most
              readers show a 1-bit page in black and white.
  --force     replace outputs that exist, keeping their permission bits (a
              link is replaced itself, by a file of yours); a file that
              another pcx run is changing (an append) is replaced once that
              run is done, and one that an append did not finish is rolled
              back first
  --no-wait   with --force: fail at once if another pcx run is changing an
              output
  --keep-damaged
              convert a page whose data ends before its last row (which is
              refused by default, exit code 3) as far as it goes, with a
              warning: the rows from the first missing one are colour 0; a
              256-colour page whose palette block is cut short, in greys;
              a damaged TIFF page (a tag or its image data lost) as libtiff
              reads it, with a warning: a palette page of 8 bits whose
              colour map is lost in greys; a damaged PNG (its pHYs or tRNS
              chunk, or its image data) as libpng reads it
  -o DIR      convert every input into DIR, named after the input; two
              inputs whose outputs would have the same name are refused
  -t F, --format F
              the output format: png, pbm, pgm, ppm, pam, pnm, tif, pdf, pcx,
              or for OUT dcx too. With -o the default is png for PCX and DCX
              inputs, pcx for the others; OUT's extension, if it names a
              format, must name this one; an OUT without one (or -) is
              written as it is named
  -j N        with -o: conversions at once (default: the number of cores)
  --json      with -o: a JSON document on standard output, per input its
              output or its error, and the totals (see the README)

Outputs are written under a hidden temporary name (.pcx-XXXXXX) and renamed
when complete; a failure or Ctrl-C leaves no partial file. Transparency is
dropped, with a warning where some pixel is transparent; 16-bit samples are
rounded to 8 bits. The resolution comes from a PNG's pHYs chunk, else it is
72 dpi. An interlaced PNG is read whole, up to 256 MiB; others row by row.

TIFF pages taken: bilevel, grey, palette (1 to 8 bits) and RGB (8 or 16
bits a sample; JPEG-coded YCbCr as RGB), in strips or tiles, in any
compression libtiff decodes; an alpha sample is dropped. CMYK, L*a*b*,
floating-point and signed samples, and other layouts are refused with the
reason. The resolution comes from the page's tags, else it is 72 dpi.
)";

// The digits of N follow the file's last page number, not the pages chosen: in a 12-page scan.dcx,
// page 3 becomes scan-03.png even with --pages 3, so names from separate runs line up and sort in
// page order. For that file, 5- means pages 5 to 12 and -3 means 1 to 3. Two inputs called scan in
// different folders would claim the same names in DIR, which is why they are refused.
constexpr const char* Extract = R"(usage: pcx extract DCX... -o DIR [--pages LIST] [-t F] [-j N] [--keep-damaged]

Writes pages of each DCX (or PCX) file into DIR as NAME-N.png, NAME being
the file's name without its extension and N having as many digits as its
last page number. Two files of the same NAME are refused.

  -t F, --format F
                png (the default), pbm, pgm, ppm, pam, tif or pdf (a TIFF
                or PDF file of the page), pcx (the page saved as convert
                saves it), or pnm
                (NAME-N.pbm, .pgm or .ppm, whichever holds the page exactly)
  --pages LIST  pages to write of each file, e.g. 1,3,5-7; 5- to the last
                page, -3 from the first (default: all). A page listed twice
                is written once
  -j N          pages at once (default: the number of cores)
  --keep-damaged
                write pages whose data ends before their last row as far as
                they go, with a warning, the missing rows in colour 0, and
                256-colour pages whose palette block is cut short in greys;
                by default such a page is refused (exit code 3)
)";

// Without --page, the number of pages added depends on the kind of image: a TIFF of three pages
// adds three, a DCX of three pages adds only its first. The second paragraph names the journal and
// the hidden copy because a killed run can leave either beside the file, where a user will come
// across them; the repair command deals with the same leftovers.
constexpr const char* Append = R"(usage: pcx append DCX IMAGE... [--depth D] [--page N] [--no-wait] [--keep-damaged]

Adds each image (PNG, PNM, every page of a TIFF file, or a page of a PCX or
DCX file) as the new last page of DCX, in order. A missing DCX is created; a plain PCX file becomes its
first page. Every image is read and checked first, and then either all of
them are added or, if anything fails, none: DCX is left as it was.

A DCX whose directory has room is extended in place, under a journal beside
it (.DCX.pcx-journal-XXXXXX) from which a run that is killed, or a crash, is
rolled back; otherwise the pages go into a hidden copy that replaces DCX, with its
owner, permissions and extended attributes, when complete. Another run that
changes DCX at the same time waits for this one. A DCX whose last page is
cut short, as an append killed through another name of the file leaves it,
is refused. Files under those hidden names that pcx did not leave there
(another user's, FIFOs, links) are ignored, with a warning.

  --depth D   as for convert
  --page N    the page of a DCX or TIFF image (default 1; a TIFF file
              without --page gives all its pages); refused for PNG and PNM
  IMAGE may be - (standard input), a pipe or a FIFO
  --keep-damaged
              take a PCX or DCX page whose data ends before its last row as
              far as it goes, the missing rows in colour 0, or whose
              palette block is cut short in greys, and a damaged TIFF page
              or PNG as its library reads it (as for convert)
  --no-wait   fail at once if another pcx run is changing DCX
)";

// Follows RunRepair step by step: take the exclusive lock, roll back from the journal, remove
// leftovers, then look for a last page that is still cut short. The remark in brackets about a DCX
// that was to be created is the RepairMissing path: if the name has no file, but a hidden copy lay
// beside it and no journal remains, the command succeeds; with no such copy it fails with "no such
// file". With --no-wait the lock is tried once instead of waited for.
constexpr const char* Repair = R"(usage: pcx repair DCX [--no-wait]

Rolls back an append to DCX that did not finish (killed, or cut off by a
crash), as its journal beside the file says, so that DCX is as it was before
it; and removes hidden copies that interrupted appends left beside it (also
beside a DCX that an interrupted append was to create). The next append does
the same rollback by itself. A last page cut short with no journal to undo
it is reported and left alone (exit code 3). Once the file is back and the
journal emptied, a journal that cannot then be removed is only warned of: an
empty journal has no effect. Commands that only read DCX never change it:
they read it as it was before the append, with a warning.

  --no-wait   fail at once if another pcx run is changing DCX
)";

} // namespace

// Compares whole names, case included, so "Info" or an abbreviation such as "inf" gets the general
// text. The result points to a string literal, which lasts as long as the program and must not be
// freed. A new command needs its own line here, or its --help will show the general text without
// any error.
const char* HelpText(std::string_view command) {
    if (command == "info") return Info;
    if (command == "pages") return Pages;
    if (command == "check") return Check;
    if (command == "convert") return Convert;
    if (command == "extract") return Extract;
    if (command == "append") return Append;
    if (command == "repair") return Repair;
    // Reached for an empty name as well as an unknown one, so callers get a printable text and
    // never null.
    return Overview;
}

// Returns the exit code itself so that a command can end with "return PrintHelp(...)". Help that
// was asked for counts as success and goes to standard output, where it can be piped to a pager;
// wrong usage takes the FailUsage path instead.
ExitCode PrintHelp(std::string_view command) {
    // Not printf, which would read a percent sign in a text as a format. fputs adds no line break
    // of its own, unlike puts, so the one that closes each literal is what ends the last line.
    std::fputs(HelpText(command), stdout);
    return ExitCode::Success;
}
