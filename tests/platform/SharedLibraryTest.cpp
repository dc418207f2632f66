#include "platform/SharedLibrary.h"

#include <gtest/gtest.h>

#include <utility>

namespace {

// The C maths library is on every glibc system and found through the loader cache.
constexpr const char* mathLibrary = "libm.so.6";

TEST(SharedLibrary, LoadsByNameThroughTheSearchAndBindsTypedFunctions)
{
    SharedLibrary library;
    ASSERT_TRUE(library.Open(mathLibrary));
    EXPECT_TRUE(library.IsOpen());
    double (*cosine)(double) = nullptr;
    ASSERT_TRUE(library.Bind("cos", cosine));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    int (*missing)(int) = reinterpret_cast<int (*)(int)>(1);
    EXPECT_FALSE(library.Bind("no_such_function_here", missing));
    EXPECT_EQ(missing, nullptr);
}

TEST(SharedLibrary, MissingLibraryOrNameLeavesItClosed)
{
    SharedLibrary library;
    EXPECT_FALSE(library.Open("libno-such-library-here.so"));
    EXPECT_FALSE(library.Open(nullptr));
    EXPECT_FALSE(library.Open(""));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_EQ(library.Symbol("cos"), nullptr);
}

TEST(SharedLibrary, OwnershipMovesAndEndsWithCloseOrKeepLoaded)
{
    SharedLibrary first;
    ASSERT_TRUE(first.Open(mathLibrary));
    SharedLibrary second(std::move(first));
    EXPECT_FALSE(first.IsOpen());
    EXPECT_TRUE(second.IsOpen());
    SharedLibrary third;
    third = std::move(second);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_NE(third.Symbol("sin"), nullptr);
    third.Close();
    EXPECT_FALSE(third.IsOpen());
    third.Close();  // harmless when closed

    SharedLibrary kept;
    ASSERT_TRUE(kept.Open(mathLibrary));
    kept.KeepLoaded();
    EXPECT_FALSE(kept.IsOpen());
    EXPECT_EQ(kept.Symbol("cos"), nullptr);
}

}  // namespace
