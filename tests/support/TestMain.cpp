#include <QApplication>
#include <gtest/gtest.h>

// Leaks inside system libraries that are not ours to fix; our own code stays checked.
// Built in, so that test discovery (which CTest runs without our environment) passes too.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\nleak:libdbus\nleak:libglib\nleak:libGLX\nleak:libEGL\n"
           "leak:libgallium\nleak:libQt6Gui\nleak:libQt6Core\nleak:libqoffscreen\n"
           "leak:libx265\nleak:libde265\n"
           // FFmpeg 5.1's libx265 wrapper keeps per-frame data until the packet comes out; an
           // export cancelled mid-encode closes the encoder without draining it.
           "leak:avcodec_send_frame\n";
}

// Full stacks for allocations, so suppressions can name the library call a leak comes
// through (av_malloc alone would hide our own leaks of FFmpeg objects).
extern "C" const char* __asan_default_options() { return "fast_unwind_on_malloc=0"; }

// Every test executable gets one QApplication, so model, widget and media tests
// can share the event loop that queued callbacks need. Tests never need a display.
int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
