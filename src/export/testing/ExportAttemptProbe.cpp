// A separate process for the receipt tests: "<receipts file> <attempt id>" begins an export attempt
// in a ledger on that file, moves it to writer_started, prints "writing" and then keeps rewriting
// its progress until it is killed, as an export that dies while writing would.
#include "export/ExportAttemptDiagnostics.h"

#include <chrono>
#include <cstdio>
#include <thread>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <receipts file> <attempt id>\n", argv[0]);
    return 2;
  }
  using qf::ExportAttemptDiagnostics;
  const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  ExportAttemptDiagnostics ledger(std::filesystem::path(argv[1]), now, ExportAttemptDiagnostics::writeDataAtomically, {});
  ledger.beginAttempt(argv[2], std::nullopt, std::nullopt,
                      {{"format", "public.mpeg-4"}, {"codec", "avc1"}, {"gif_intermediate", "false"}}, now);
  ledger.recordPhase(argv[2], ExportAttemptDiagnostics::Phase::writerStarted);
  std::printf("writing\n");
  std::fflush(stdout);
  for (int frame = 0;; ++frame) {
    ledger.recordPhase(argv[2], ExportAttemptDiagnostics::Phase::writerStarted, {{"frames_written", std::to_string(frame)}});
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
