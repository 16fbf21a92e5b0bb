// Opening a burst of datagrams on more than one core: the read loop decodes the batch
// and picks every record's key under one lock, the worker pool and the loop's thread
// open the records side by side, and the loop then takes them one by one in the order
// they arrived, exactly as if each had been opened on its own: replay window, counters
// and dispatch run on its thread, and the window marks only records that opened.
//
// Keys can change in the middle of a batch (a record before it ends the session, or
// completes a rekey): a record whose key is no longer the one it was opened with is
// opened again, alone, with the key that holds when its turn comes.
#include <utility>

#include "base/errorf.h"
#include "core/session/session.h"

namespace brisdal::session {

Error Session::processDatagramBatch(ReadBuffers& buffers, const std::vector<Bytes>& datagrams) {
  const Error malformed = prepareBatch(buffers, datagrams);
  openBatch(buffers);
  Error err;
  for (const BatchedDatagram& datagram : buffers.batch) {
    if ((err = acceptBatched(buffers, datagram))) break;
  }
  // Holds no key past the batch: a closed session's keys go when it drops them.
  buffers.batch.clear();
  return err ? err : malformed;
}

Error Session::prepareBatch(ReadBuffers& buffers, const std::vector<Bytes>& datagrams) {
  std::vector<BatchedDatagram>& batch = buffers.batch;
  batch.clear();
  size_t plaintext_bytes = 0;
  Error malformed;
  {
    MutexLock lock(mu_);
    for (const Bytes& datagram : datagrams) {
      auto record = decodeDatagram(datagram);
      if (!record) {
        malformed = record.error();
        break;
      }
      BatchedDatagram& next = batch.emplace_back();
      next.epoch = record->Epoch;
      next.sequence = record->Sequence;
      next.ciphertext = record->Ciphertext;
      // Drops and unknown epochs are left to acceptBatched, which counts and reports
      // them in their turn.
      if (isExpiredEpochDatagramLocked(next.epoch)) continue;
      if (auto side = recvContextLocked(next.epoch)) {
        next.aead = side->aead;
        next.plaintextAt = plaintext_bytes;
        plaintext_bytes += openedSize(next.ciphertext);
      }
    }
  }
  buffers.batchPlaintext.resize(plaintext_bytes);
  return malformed;
}

void Session::openBatch(ReadBuffers& buffers) const {
  std::vector<BatchedDatagram>& batch = buffers.batch;
  uint8_t* const plaintext = buffers.batchPlaintext.data();
  workers_->ForEach(batch.size(), kGrain, [&](size_t i) {
    BatchedDatagram& datagram = batch[i];
    if (!datagram.aead) return;
    const std::span<uint8_t> out(plaintext + datagram.plaintextAt,
                                 openedSize(datagram.ciphertext));
    datagram.opened =
        datagram.aead->OpenTo(out, datagram.epoch, datagram.sequence, datagram.ciphertext);
  });
}

Error Session::acceptBatched(ReadBuffers& buffers, const BatchedDatagram& datagram) {
  if (!datagram.aead) {
    return processRecord(buffers, datagram.epoch, datagram.sequence, datagram.ciphertext, true);
  }
  std::shared_ptr<const keys::AEADContext> now_opens;
  {
    MutexLock lock(mu_);
    auto opener = openerLocked(datagram.epoch, true);
    if (!opener) return opener.error();
    if (!*opener) return Error();
    if (*opener != datagram.aead) {
      now_opens = std::move(*opener);
    } else if (datagram.opened) {
      return Errorf("%w: %v", keys::kAEADAuthenticationFailed, datagram.opened);
    } else {
      const size_t size = openedSize(datagram.ciphertext);
      auto admitted = admitOpenedLocked(datagram.epoch, datagram.sequence, size, true);
      if (!admitted) return admitted.error();
      if (!*admitted) return Error();
    }
  }
  if (now_opens) {
    return openAndAccept(buffers.plaintext, *now_opens, datagram.epoch, datagram.sequence,
                         datagram.ciphertext, true);
  }
  const ByteView plaintext(buffers.batchPlaintext.data() + datagram.plaintextAt,
                           openedSize(datagram.ciphertext));
  return dispatchOpened(plaintext, true);
}

}  // namespace brisdal::session
