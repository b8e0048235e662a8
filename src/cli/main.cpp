#include <cstdio>
#include <cstring>

namespace {

constexpr const char* usage =
    R"(Usage: stillory-cli COMMAND [OPTIONS]

A headless front end over Stillory's crop and export engine.

Commands:
  inspect FILE          print what Stillory knows of an image or movie, as JSON
  export FILE -o OUT    crop FILE and write the result to OUT
      [--crop L,T,R,B] [--format png|jpeg|h264|hevc] [--quality Q]
      [--fill RRGGBB] [--bitrate MBPS] [--frame N] [--force]

Options:
  -h, --help            show this help
)";

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0) {
        std::fputs(usage, stdout);
        return 0;
    }
    std::fprintf(stderr, "stillory-cli: unknown command \"%s\"\n\n%s", argv[1], usage);
    return 2;
}
