// Tab completion at the prompt: command words, store keys, SET types and
// file names, by the words before the one being completed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace mvxhost {

// The words that may stand where `word` is being typed, after the text
// `before` of the line (the words already complete). File names are left to
// the line editor: a single "" entry asks for them.
std::vector<std::string> CompletionsFor(std::string_view before, std::string_view word);

// Makes the line editor complete with CompletionsFor.
void InstallCompletion();

}  // namespace mvxhost
