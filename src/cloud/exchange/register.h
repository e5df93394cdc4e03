#pragma once
namespace orvik::dispatch {
class Registry;
}

namespace orvik::exchange {

// exchange_create, exchange_update and exchange_open (tasks whose body runs
// on the pool for blocking work), exchange_partners and exchange_remove.
void register_exchange_commands(dispatch::Registry& registry);

}  // namespace orvik::exchange
