#pragma once
// All console output of both programs goes through printf to stdout.
// PrepareConsole keeps stdout line-buffered even when it is a pipe or a file,
// so a service log shows every line at once.
void PrepareConsole();
