#include "NimbraLibrary.h"

#include "media/StreamPacketGate.h"

const NimbraLibrary& NimbraLibrary::system() {
  static const NimbraLibrary library{
      &::checkMediaSupport,
      &::setDebugTraceConfig,
      &::createConnection,
      &::registerIceCandidateCallback,
      &::registerIceStateCallback,
      &::registerErrorCallback,
      &::setVideoMaxFpsAndBitrate,
      &::addVideoTrack,
      &::registerVideoDataCallback,
      &::processSdp,
      &::addCandidate,
      &::closeConnection,
      &::createRender,
      &::renderFrame,
      &::closeRender,
  };
  return library;
}

bool NimbraLibrary::mediaSupported() {
  // The media system's probe loads its plug-ins: once per process is enough. Its SRTP plug-in sets up
  // libsrtp, which must not run beside our own set-up of it (see NimbraWrapper::initNimbra).
  static const bool supported = [] {
    StreamPacketGate::prepareLibrary();
    return system().checkMediaSupport() == 1;
  }();
  return supported;
}
