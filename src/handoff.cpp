#include "program.h"

namespace tovel_desktop {

// A later start hands its arguments over; this build has nothing to do with
// them yet.
void handle_second_instance(const platform::App&, const std::vector<std::string>&, const std::string&) {}

}  // namespace tovel_desktop
