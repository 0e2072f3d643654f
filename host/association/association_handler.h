// One association of `dicom-host serve`, from its request to its end:
// checks the request (called and calling AE titles, the peers table's
// decision on the calling peer, presentation context IDs), takes an
// association slot (association_slots.h), negotiates the presentation
// contexts the peer has the rights for, then answers C-ECHO, C-STORE and
// storage commitment requests (commitment/commitment_endpoint.h, which also
// sends the reports that wait for the requester between requests) until the
// peer releases or aborts, sends nothing for the idle timeout, its slot is
// given to another association, or the host shuts down (checked between
// requests, so an object being received is finished and answered first).
//
// When a store guard refuses stores (association/serve_services.h), a
// C-STORE request is answered 0xA700 without its data set being written
// anywhere: the guards are asked as its command arrives, and the data set,
// which DCMTK's association must read off before the next message, is read
// and dropped. With metrics on, every association and object is counted.
//
// A received object is written under a fresh name in the incoming folder as
// a DICOM file with meta header in its transfer syntax, as received, checked
// against its command (object_check.h) and handed to the module's
// storeReceivedFile. The response is Success when the module takes it and,
// unless syncing is off, the sync of what its filing changed has completed; the
// check's status (0xA900 or 0xC000) when the object fails the check, 0xC000
// when its data set has an odd length (read to its end all the same, so the
// association goes on: data_set_receiver.h), and 0xC000 when the module
// refuses the object itself (in each case the file is then removed or kept
// aside, after the response); 0xA700 (out of resources) when the module's
// move (logged with the system's reason), the write of the incoming file (the
// partial file is then deleted at once) or the sync fails.
//
// With events, an object answered Success has its object.stored event in the
// journal, durable in the same round as the object (durable_sync.h), before
// the Success; the event names where the module filed the object as the
// hand-over observed it. An object whose event cannot be journaled is
// answered 0xA700; an object not answered Success has no event.
//
// An instance is used by one thread, which must be announced to the platform.
#ifndef HOST_ASSOCIATION_HANDLER_H
#define HOST_ASSOCIATION_HANDLER_H

#include "association/serve_services.h"
#include "commitment/commitment_endpoint.h"
#include "dicomkit/object_summary.h"
#include "durable/durable_sync.h"
#include "events/event_service.h"
#include "incoming/incoming_folder.h"
#include "module/filing_outcome.h"
#include "module/module_session.h"
#include "net/association_slots.h"

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmnet/assoc.h>
#include <dcmtk/dcmnet/dimse.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace host {

// What every association of one server shares; the server outlives them.
struct ServeContext {
    ModuleSession& session;
    std::string aeTitle;
    IncomingFolder& incoming;
    DurableSync* durability; // null: Success without a sync (--no-sync)
    const RefusedFiles& refused;
    std::chrono::seconds idleTimeout;  // no request for this long between objects: the association is aborted
    std::filesystem::path storageRoot; // the log names filed objects relative to it
    AssociationSlots& slots;
    ServeServices& services;
    events::EventService* events;         // null: no events (no --events)
    bool acceptUnknownSopClasses = false; // storage of SOP classes DCMTK does not know is accepted
};

class AssociationHandler {
public:
    // Takes ownership of `association`, as received (not yet acknowledged);
    // its connection is DCMTK's to close.
    AssociationHandler(ServeContext& context, T_ASC_Association* association, unsigned long id);
    ~AssociationHandler();

    AssociationHandler(const AssociationHandler&) = delete;
    AssociationHandler& operator=(const AssociationHandler&) = delete;

    void run();

private:
    struct ReceivedFile;

    bool negotiate();
    void serveRequests();
    OFCondition store(T_ASC_PresentationContextID presentationContextId, const T_DIMSE_C_StoreRQ& request);
    // Makes the filed object durable with its event, as the options say.
    Status makeDurable(const HandOver& handOver, const ReceivedFile& received, const dicomkit::ObjectSummary& object);
    ReceivedFile receiveIntoFile(T_ASC_PresentationContextID presentationContextId,
                                 const T_DIMSE_C_StoreRQ& request, const IncomingName& name,
                                 const Status& allowed);
    void end(const std::string& why, bool abort);
    std::string whose(AssociationSlots::Bound bound) const;
    static std::string evicted(const AssociationSlots::Eviction& eviction);
    std::string prefix() const;

    ServeContext& context_;
    T_ASC_Association* association_;
    unsigned long id_;
    std::string peer_;        // escaped for the log
    std::string peerAddress_; // as given: for events
    std::string callingAeTitle_;
    std::string calledAeTitle_;
    // Taken before the request is acknowledged; given back when the handler
    // ends, after its destructor has dropped the association.
    std::unique_ptr<AssociationSlots::Slot> slot_;
    // The peers table in force when the association was negotiated, and what
    // it decided: the association keeps these rights whatever a reload brings.
    std::shared_ptr<const peers::PeerTable> peerTable_;
    peers::Decision admitted_;
    // With metrics on: the counters of the calling AE title, once accepted.
    std::optional<observe::CallingAeSeries> counted_;
    // The bytes of the object being received, when it is small enough: its
    // header is checked from here instead of its file. Kept from object to
    // object, so that it is allocated once per association.
    std::vector<std::uint8_t> receivedBytes_;
    // Storage commitment requests and reports, when the association accepted
    // its presentation context.
    std::unique_ptr<commitment::CommitmentEndpoint> commitment_;
};

} // namespace host

#endif // HOST_ASSOCIATION_HANDLER_H
