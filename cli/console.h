// What corrigexml-cli needs of the system's console and files beyond the engine's file layer:
// the arguments as UTF-8, standard streams that pass bytes unchanged, whether stderr is a
// terminal, a line read without echo, an output file by a UTF-8 name, and requests to stop. POSIX in
// console_posix.cc, Windows in console_win32.cc.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace cli {

// The command line's arguments after the program name, in UTF-8 (on Windows taken from the
// wide command line, so that names in any script arrive whole).
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Readies stdout and stderr: output written to a file or a pipe is the bytes as written (no
// line-end translation), and a console shows UTF-8 text as text.
void PrepareStandardStreams();

bool StderrIsTerminal();

// Shows `prompt` on the terminal and reads one line with echo off; false when there is no
// terminal or the input ended before anything was typed.
bool ReadLineWithoutEcho(const char* prompt, std::string* line);

// Opens (creates or empties) the file at the UTF-8 path `path` for writing, in binary mode;
// nullptr with errno set on failure.
std::FILE* OpenForWriting(const std::string& path);

// Requests to stop (Ctrl+C, SIGTERM, SIGHUP on POSIX; Ctrl+C, Ctrl+Break, the console window
// closed, logoff and shutdown on Windows) no longer end the process where it stands, in the
// middle of a write: from here on they only set a flag that the command polls where a stop is
// clean, and `notice` is shown on stderr at the first one. A password prompt still gives up at
// one (it reads nothing more).
void InstallStopRequests(const char* notice);
// The request that came ("SIGINT", "SIGTERM", "SIGHUP", "CTRL_C_EVENT", ...), or nullptr.
const char* StopRequested();
// The command has ended cleanly after a request: a console being closed on Windows may now end
// the process (it waits a few seconds for this).
void StopHandled();

// Whether a double quote in an argument can only be a stray one: true on Windows, where no file
// name holds one and a quoted path ending in a backslash leaves its quote in the argument.
bool QuotesAreStray();

// Whether the program was started without a console of its own to return to: on Windows, a
// console it is the only process of (a double click in Explorer) with every standard stream on
// it. Always false elsewhere.
bool StartedWithoutConsoleOfItsOwn();
// Waits until a key is pressed on the console.
void WaitForKey();

}  // namespace cli
