// quillframe: the screen recorder and editor.
#include "app/QuillframeRecorderApp.h"

int main(int argc, char** argv) { return qf::runQuillframeRecorderApp(argc, argv); }
