#include <iostream>
int main() { std::cout << "pelg\n"; return 0; }
