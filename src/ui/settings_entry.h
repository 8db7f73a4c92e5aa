// The settings entry: the name and number dialogs, then the two menus.
#pragma once

#include <string>
#include <string_view>

namespace rs {

// Replaces all four settings, each as soon as its dialog returns.
void EnterSettings();

std::string AskUserName();
std::string AskPhoneNumber();

// The text with every occurrence of the one-character text ch removed.
std::string StripChar(std::string text, std::string_view ch);

}  // namespace rs
