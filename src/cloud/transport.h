#pragma once
// How the request core sends its exchanges: over the network
// (http_exchange), unless a stand-in for the service is put in its place,
// as the fuzz targets do to play the service's answers in process. A
// stand-in answers as http_exchange would, body cap included.
#include <functional>

namespace orvik {
struct HttpRequest;
struct HttpExchange;
}  // namespace orvik

namespace orvik::cloud {

using CloudTransport = std::function<HttpExchange(const HttpRequest&)>;

//! Puts `transport` in place of the network for every request from now on
//! (an empty one: the network again); gives the one it replaces.
CloudTransport set_cloud_transport(CloudTransport transport);

}  // namespace orvik::cloud
