#pragma once
// Helpers shared by the fuzz targets.
//
// Every parser here reads zero-terminated text. ExactText copies the input up
// to its first zero into a heap block of exactly that many characters plus the
// terminator, so AddressSanitizer reports any read past the terminator.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

// A broken property aborts, which libFuzzer records as a crash with its input.
#define FUZZ_CHECK(condition)                                                                     \
    do {                                                                                          \
        if (!(condition)) {                                                                       \
            std::fprintf(stderr, "%s:%d: property broken: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                         \
        }                                                                                         \
    } while (0)

class ExactText {
public:
    ExactText(const uint8_t* data, size_t size)
        : length(strnlen(reinterpret_cast<const char*>(data), size))
        , text(new char[length + 1])
    {
        if (length > 0)
            std::memcpy(text.get(), data, length);
        text[length] = 0;
    }
    explicit ExactText(const char* source) : ExactText(reinterpret_cast<const uint8_t*>(source), std::strlen(source)) {}

    const char* c_str() const { return text.get(); }
    const char* end() const { return text.get() + length; }  // the terminating zero
    size_t size() const { return length; }

private:
    size_t length;
    std::unique_ptr<char[]> text;
};

// A heap block of exactly n characters for output buffers of a documented size.
class ExactBuffer {
public:
    explicit ExactBuffer(size_t n) : block(new char[n]) { std::memset(block.get(), 0x5A, n); }
    char* get() { return block.get(); }

private:
    std::unique_ptr<char[]> block;
};

// Reads fixed-size values from the front of the input; zero once it runs out.
class InputBytes {
public:
    InputBytes(const uint8_t* data, size_t size) : data(data), size(size) {}
    uint8_t Byte() { return pos < size ? data[pos++] : 0; }
    uint32_t Word32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = (v << 8) | Byte();
        return v;
    }
    const uint8_t* Rest() const { return data + pos; }
    size_t RestSize() const { return size - pos; }

private:
    const uint8_t* data;
    size_t size;
    size_t pos = 0;
};
