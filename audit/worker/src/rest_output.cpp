/*
 * Passes the URL on to processing::run_rest_delivery, giving up its own copy.
 */
#include "rest_output.hpp"

#include "norv/audit/rest/rest_delivery.hpp"

namespace norv::audit::worker {

void run_rest_output(std::string url) { processing::run_rest_delivery(std::move(url)); }

}  // namespace norv::audit::worker
