#pragma once
// The console of the programs: every line they print goes to standard
// output through ConsolePrint, which formats the whole text first and hands
// it to the system in one write under one lock. Lines printed by different
// threads (several client sessions with trace on) therefore never mix
// within a line.
//
// When standard output is the system journal's stream (the JOURNAL_STREAM
// variable names the device and inode of the descriptor), every line starts
// with the kernel-style priority prefix ("<3>" ... "<7>"), so the journal
// files it at its level. On a terminal, a pipe or a file the text goes out
// byte for byte as it was formatted.
#include <cstddef>
#include <string>

// The priority of a console text, numbered as syslog numbers its levels.
enum class Priority {
    error = 3,    // the program or a part of it cannot go on as asked
    warning = 4,  // something went wrong and the program copes (a lost adapter)
    note = 6,     // what the program does: start-up, the end, notes about clients
    trace = 7,    // the trace of telegrams and frames
};

// Keeps stdio's standard output line-buffered for the output that still
// goes through it (a library's own), and looks once whether standard output
// and standard error are the journal. Call before the first output.
void PrepareConsole();

// Formats like printf and writes the text at once. A text may hold several
// lines, and empty ones; with the journal's prefixes each line gets one.
void ConsolePrint(Priority priority, const char* format, ...) __attribute__((format(printf, 2, 3)));
// The same for a text made already (it may hold any bytes).
void ConsoleWrite(Priority priority, const char* text, size_t length);

// Where a text goes. Standard error holds the lines a program has always
// written there (the complaints of a one-off command, a setting that stops
// the start); it gets the journal's prefixes when it is the journal's
// stream, as standard output does.
enum class ConsoleStream { standardOutput, standardError };

// ConsolePrint and ConsoleWrite to the stream named. Either stream's stdio
// output so far stays before the text.
void ConsolePrintTo(ConsoleStream stream, Priority priority, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void ConsoleWriteTo(ConsoleStream stream, Priority priority, const char* text, size_t length);

// Whether standard output is the journal (decided once, see PrepareConsole).
bool ConsoleIsJournal();

// True when the standard stream (0, 1 or 2) is a terminal.
bool IsTerminalStream(int stream);

// Whether the descriptor is the stream that the JOURNAL_STREAM value
// ("device:inode", as decimal numbers) names. False for a value that is
// missing or malformed.
bool IsJournalStream(int descriptor, const char* journalStream);

// The text as it goes out: with prefixes, "<N>" before every line that
// begins in text (atLineStart tells whether the output so far ended with a
// line end, and is updated); without, text unchanged.
std::string ConsoleText(Priority priority, const char* text, size_t length, bool withPrefixes, bool& atLineStart);
