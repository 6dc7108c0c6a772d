#include "NimbraLibrary.h"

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
  // The media system's probe loads its plug-ins: once per process is enough.
  static const bool supported = system().checkMediaSupport() == 1;
  return supported;
}
