#pragma once
// A folder of the running test's own, for the files it writes:
// TEST_BINARY_DIR/<area>/<Suite>.<Name> ('/' of parameterised names made
// '_'), emptied and created. The caller removes it at the end of the test.
#include <filesystem>

std::filesystem::path FreshTestFolder(const char* area);
