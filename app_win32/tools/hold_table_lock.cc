// Holds an NFe table's lock from a program of its own, as another program of the office would
// while it writes, for the window's test of the wait for a table lock (built for Windows and
// run under Wine beside the window):
//   hold_table_lock DIR FLAG
// opens DIR/NFeBase_2013.DB, takes its lock for writing, creates the file FLAG once it holds it,
// and keeps the lock until FLAG is removed.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "tables/nfe.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: hold_table_lock DIR FLAG\n");
    return 2;
  }
  const std::filesystem::path flag = argv[2];
  try {
    tables::NfeComponents components;
    tables::TTable& table = components.TOrigemBKP;
    table.SetDatabaseName(argv[1]);
    table.OpenTable();
    table.BeginLockStretch(true);
    std::ofstream(flag) << "held\n";
    // The test removes the flag to let the lock go; nothing else is awaited here.
    while (std::filesystem::exists(flag)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    table.EndLockStretch();
    table.CloseTable();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "hold_table_lock: %s\n", e.what());
    return 1;
  }
  return 0;
}
