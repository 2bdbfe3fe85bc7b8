#include <cstdlib>
// A listed call: members named after it and longer names are no other use of its name.
int run(const Settings& settings, const Settings* other) {
    return std::system("true") + settings.system + other->system + systemCount;
}
