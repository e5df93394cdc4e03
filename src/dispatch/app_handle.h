#pragma once
// The application handle as the dispatcher sees it: by name only, so that
// no dispatch header includes the application's (src/app sits above this
// layer). The dispatcher hands the handle to command bodies and asks two
// things of it, which src/app defines (app/app.cpp): the runtime that runs
// tasks, and a managed state by type.
#include <typeindex>

namespace orvik::app {
class App;
}  // namespace orvik::app

namespace orvik::dispatch {

class Runtime;

Runtime& runtime_of(app::App& app);
// The registered state of that type; null when none is.
void* find_managed_state(app::App& app, std::type_index type);

}  // namespace orvik::dispatch
