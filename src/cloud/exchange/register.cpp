/*
 * Binds the exchange commands to names in the dispatch registry, pairing each handler with a run
 * class and with argument descriptors in the order of the handler's parameters. The TaskBlocking
 * commands go through small lambdas that call resolve_exchange_dirs() on every run and pass the
 * result on as first argument, so the directories are looked up per call and not once at
 * registration. The Sync ones are registered by function address and get only what the caller
 * sent.
 */
#include "cloud/exchange/register.h"

#include <string>
#include <vector>

#include "cloud/exchange/book_folders.h"
#include "cloud/exchange/exchange_state.h"
#include "cloud/exchange/making.h"
#include "cloud/exchange/opening.h"
#include "dispatch/registry.h"
#include "records/exchange.h"

namespace orvik::exchange {

using dispatch::arg;
using dispatch::RunClass;
using std::string;

void register_exchange_commands(dispatch::Registry& registry) {
    registry.add(
        "exchange_create", RunClass::TaskBlocking,
        [](const string& folder, const string& my_name, const string& partner_name, const string& role,
           const string& dest) {
            // The names and the folder are plain strings, so swapping two descriptors below would
            // still compile and hand the values over in the wrong places.
            return exchange_create(resolve_exchange_dirs(), folder, my_name, partner_name, role, dest);
        },
        arg<string>("folderName"), arg<string>("myName"), arg<string>("partnerName"),
        arg<string>("role").one_of(kPartnerRoles), arg<string>("dest"));
    registry.add(
        "exchange_update", RunClass::TaskBlocking,
        [](const string& folder, const string& exchange_id, const string& my_name, const string& dest) {
            return exchange_update(resolve_exchange_dirs(), folder, exchange_id, my_name, dest);
        },
        arg<string>("folderName"), arg<string>("exchangeId"), arg<string>("myName"), arg<string>("dest"));
    registry.add(
        "exchange_open", RunClass::TaskBlocking,
        [](const string& path) { return exchange_open(resolve_exchange_dirs(), std::filesystem::path(path)); },
        arg<string>("path"));
    registry.add("exchange_partners", RunClass::Sync, &exchange_partners, arg<string>("folderName"));
    registry.add("exchange_remove", RunClass::Sync, &exchange_remove, arg<string>("exchangeId"));
}

}  // namespace orvik::exchange
