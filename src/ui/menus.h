// The two single-key menus of the settings entry.
#pragma once

namespace rs {

// Sets result to the chosen speed, or to the current one on Enter.
void AskBaudRate(float& result);
// Sets result to the chosen port, or to the current one on Enter.
void AskComPort(float& result);

}  // namespace rs
