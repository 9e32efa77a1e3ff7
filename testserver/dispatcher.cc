/*
 * Turns each request into a Reply and a journal entry while holding one mutex. Handle puts a
 * request through gates in a fixed order: the method check, the maintenance quota, the
 * per-endpoint count with its fault lookup, and last the order server. The first two gates answer
 * before the count moves, so a fault set for request n means the nth post that gets past them.
 * Unknown answers paths outside the endpoints, and both ways end in Record.
 */
#include "testserver/dispatcher.h"

#include <utility>

namespace tolva::testserver {

std::string_view GarbageBody() {
  // The blank after \xff ends the hex escape; a hex digit in its place would be read as part of
  // it.
  return "<html><body>\r\n"
         "502 proxy garbled the answer\r\n"
         "\x01\x02\x7f\xff #%&*\r\n"
         "</body></html>\r\n";
}

Dispatcher::Dispatcher(OrderServer& server, EndpointNames names, FaultPlan faults, Journal* journal)
    : server_(server), names_(std::move(names)), faults_(std::move(faults)), journal_(journal) {}

void Dispatcher::FaultReply(FaultKind fault, Endpoint endpoint, Reply& reply) const {
  // Set for every kind, because a stall or close otherwise leaves a plain 200 with an empty body
  // and the caller can tell it only by this field.
  reply.fault = fault;
  switch (fault) {
    case FaultKind::kStatus500:
      reply.status = 500;
      reply.body = "Internal Server Error";
      break;
    case FaultKind::kGarbage:
      reply.body = std::string(GarbageBody());
      break;
    case FaultKind::kRefuse:
      // Refuse runs in place of the server's Handle, so a refused upload is not stored as an
      // order.
      reply.body = server_.Refuse(endpoint);
      break;
    case FaultKind::kUnavailable:
      reply.status = 503;
      reply.body = "Service Unavailable";
      reply.retry_after_seconds = 1;
      break;
    case FaultKind::kTooMany:
      reply.status = 429;
      reply.body = "Too Many Requests";
      reply.retry_after_seconds = 1;
      break;
    case FaultKind::kStall:
    case FaultKind::kClose:
    case FaultKind::kStoreDrop:  // answered by the order server, see Handle
      break;
  }
}

Reply Dispatcher::Handle(Endpoint endpoint, std::string_view method, std::string_view path,
                         const Fields& fields, long long connection) {
  // Held until Record is done, so journal entries stand in the order in which the requests took
  // effect.
  std::lock_guard<std::mutex> lock(mutex_);
  Reply reply;
  if (method != "POST") {
    // Not counted: a look with a browser does not shift the fault switches.
    reply.status = 405;
    reply.body = "the endpoints take form posts only";
    Record(endpoint, 0, connection, method, path, fields, reply);
    return reply;
  }
  const Maintenance& maintenance = faults_.maintenance();
  if (maintenance_posts_ < maintenance.posts) {
    // In front of the server: not counted, so the fault switches hit the
    // requests that reach it.
    ++maintenance_posts_;
    FaultReply(maintenance.kind, endpoint, reply);
    Record(endpoint, 0, connection, method, path, fields, reply);
    return reply;
  }
  // Incremented before the lookup, so the first post has count 1 and fault numbers start at 1.
  int count = ++counts_[Index(endpoint)];
  std::optional<FaultKind> fault = faults_.For(endpoint, count);
  if (fault && *fault != FaultKind::kStoreDrop) {
    FaultReply(*fault, endpoint, reply);
  } else {
    // A store-then-drop is handled as usual; the journal shows the status and
    // the answer that the connection then never carries.
    reply.body = server_.Handle(endpoint, fields);
    reply.fault = fault;
  }
  Record(endpoint, count, connection, method, path, fields, reply);
  return reply;
}

Reply Dispatcher::Unknown(std::string_view method, std::string_view path, const Fields& fields,
                          long long connection) {
  std::lock_guard<std::mutex> lock(mutex_);
  Reply reply;
  reply.status = 404;
  reply.body = "no such endpoint";
  Record(std::nullopt, 0, connection, method, path, fields, reply);
  return reply;
}

void Dispatcher::Record(std::optional<Endpoint> endpoint, int count, long long connection,
                        std::string_view method, std::string_view path, const Fields& fields,
                        const Reply& reply) {
  // Advances even without a journal.
  ++seq_;
  if (!journal_) return;
  JournalEntry entry;
  entry.time = JournalTimeNow();
  entry.seq = seq_;
  if (endpoint) entry.endpoint = names_[Index(*endpoint)];
  entry.count = count;
  entry.connection = connection;
  entry.method = std::string(method);
  entry.path = std::string(path);
  entry.fields = fields;
  entry.status = reply.status;
  if (reply.fault) entry.fault = std::string(FaultKindName(*reply.fault));
  entry.answer = reply.body;
  journal_->Append(entry);
}

}  // namespace tolva::testserver
