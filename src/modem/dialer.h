// Making the modem dial the number as a voice call and hang up again.
#pragma once

#include <string>
#include <string_view>

namespace rs {

// The port name for a port number: "COM", the digits, ":".
std::string PortName(float comPort);

// The status line text shown on row 25 while the call is made.
std::string DialingStatus(std::string_view number);

// Dials on the port in the settings, waits for a key press once the call is
// connected, then hangs up.
void Dial(const std::string& number);

// Sends the hang-up line on file 1 and closes it.
void HangUp();

}  // namespace rs
