#pragma once

// The menu actions' slots are connected by hand but named like automatic
// connections, so the form's automatic connection warns about each of them
// whenever a window is built. Installs a message handler that drops exactly
// those lines and hands every other message, unchanged, to the handler that
// was installed before.
namespace MessageFilter {

void install();

}
