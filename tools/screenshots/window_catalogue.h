// Every window of the viewer and of the update checker, built offscreen over a generated card with
// the texts a real card gives them, for the fit test and the screenshot tool.
#pragma once

#include <QString>

#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace window_catalogue {

// Gives the application the dialog style the programs use, writes the language file beside the
// program and a card on drive E in a temporary folder; false
// with a message on stderr when that fails.
bool prepare();
// Removes the card.
void clean_up();

// The windows by name: "card_manager", "calendar", ...
std::vector<std::string> names();

// Builds the named window, shows it and calls visit once for each of its views (each tab or mode),
// with a view name such as "card_manager_play_list".
void each_view(const std::string& name, const std::function<void(QWidget&, const QString&)>& visit);

} // namespace window_catalogue
