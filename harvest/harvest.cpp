#include "harvest/harvest.h"

namespace qb {

void HarvestContext::Fetch(const PageRequest& request, std::string& body) {
  body.clear();
  if (request.method != "GET" || !request.body.empty() || !request.headers.empty())
    throw FetchError("only plain GET requests can be made here: " + request.url);
  FetchRaw(request.url, body);
}

void HarvestContext::FetchRawPieces(const std::string& url, BodySink& sink) {
  std::string body;
  FetchRaw(url, body);
  if (body.empty()) return;
  sink.Begin(-1);  // the whole body at once: nothing to gain from knowing its size ahead
  sink.Piece(body);
}

}  // namespace qb
