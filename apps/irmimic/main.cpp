#include <cstdio>

int main() {
    std::printf("optical interface simulator\n");
    return 0;
}
