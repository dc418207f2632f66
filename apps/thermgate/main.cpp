#include <cstdio>

int main() {
    std::printf("Elster-Kromschr\xc3\xb6" "der TCP/IP server\n");
    return 0;
}
