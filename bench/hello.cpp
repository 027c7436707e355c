// The yardstick of the tool's start-up: the smallest C++ program that prints
// a line, built with the tool's flags.
#include <iostream>

int main()
{
    std::cout << "hello\n";
}
