#include "support/ProgramTest.h"

#include <algorithm>
#include <iostream>

void ProgramTest::TearDown()
{
    if (program) {
        std::string output = program->Output();
        for (const char* report : {"ThreadSanitizer", "AddressSanitizer", "LeakSanitizer", "runtime error:"})
            EXPECT_EQ(output.find(report), std::string::npos) << report << " report of " << program->CommandLine();
        if (HasFailure())
            std::cout << "--- output of " << program->CommandLine() << " ---\n" << output << "---\n";
    }
    program.reset();
}

void ProgramTest::NewProgram(std::vector<std::string> args, std::vector<std::string> environment)
{
    for (const auto& [name, value] : defaultOptions) {
        if (std::find(args.begin(), args.end(), name) == args.end())
            args.insert(args.begin(), {name, value});
    }
    if (!leadingArgs.empty() && std::find(args.begin(), args.end(), leadingArgs.front()) == args.end())
        args.insert(args.begin(), leadingArgs.begin(), leadingArgs.end());
    program = std::make_unique<ProgramUnderTest>(path, std::move(args), std::move(environment));
}

int ProgramTest::RunToEnd(std::vector<std::string> args)
{
    NewProgram(std::move(args));
    if (!program->Start())
        return ProgramUnderTest::notStarted;
    return program->WaitForExit();
}
