// The identifiers and flag values of the Windows Filtering Platform that the block and the
// tunnel guard use and that Debian's mingw-w64 headers lack (fwpmu.h declares the calls but
// none of the layer or condition GUIDs nor the object flags), with the values Microsoft
// documents for them; and the keys of this system's own provider, sublayer and filters.
//
// Thread-safety: constants.
#pragma once

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <fwpmu.h>
// clang-format on

#include <cstdint>

namespace brisdal::hostnet::wfp {

// Filtering layers ("Filtering layer identifiers"): where an application's socket is
// allowed to connect (outbound) or to accept (inbound), per IP version.
inline constexpr GUID kLayerAleAuthConnectV4 = {
    0xc38d57d1, 0x05a7, 0x4c33, {0x90, 0x4f, 0x7f, 0xbc, 0xee, 0xe6, 0x0e, 0x82}};
inline constexpr GUID kLayerAleAuthConnectV6 = {
    0x4a72393b, 0x319f, 0x44bc, {0x84, 0xc3, 0xba, 0x54, 0xdc, 0xb3, 0xb6, 0xb4}};
inline constexpr GUID kLayerAleAuthRecvAcceptV4 = {
    0xe1cd9fe7, 0xf4b5, 0x4273, {0x96, 0xc0, 0x59, 0x26, 0x95, 0xc5, 0xf7, 0xb8}};
inline constexpr GUID kLayerAleAuthRecvAcceptV6 = {
    0xa3b42c97, 0x9f04, 0x4672, {0xb8, 0x7e, 0xce, 0xe9, 0xc4, 0x83, 0x25, 0x7f}};

// Filtering conditions ("Filtering condition identifiers") and the data type each takes.
// FWPM_CONDITION_FLAGS: FWP_UINT32, a set of FWP_CONDITION_FLAG_* bits.
inline constexpr GUID kConditionFlags = {
    0x632ce23b, 0x5167, 0x435c, {0x86, 0xd7, 0xe9, 0x03, 0x68, 0x4a, 0xa8, 0x0c}};
// FWPM_CONDITION_IP_LOCAL_INTERFACE: FWP_UINT64, the interface's LUID.
inline constexpr GUID kConditionIpLocalInterface = {
    0x4cd62a49, 0x59c3, 0x4969, {0xb7, 0xf3, 0xbd, 0xa5, 0xd3, 0x28, 0x90, 0xa4}};
// FWPM_CONDITION_IP_REMOTE_ADDRESS: FWP_UINT32 for an IPv4 address, in host byte order.
inline constexpr GUID kConditionIpRemoteAddress = {
    0xb235ae9a, 0x1d64, 0x49b8, {0xa4, 0x4c, 0x5f, 0xf3, 0xd9, 0x09, 0x50, 0x45}};
// FWPM_CONDITION_IP_PROTOCOL: FWP_UINT8, the IP protocol number.
inline constexpr GUID kConditionIpProtocol = {
    0x3971ef2b, 0x623e, 0x4f9a, {0x8c, 0xb1, 0x6e, 0x79, 0xb8, 0x06, 0xb9, 0xa7}};
// FWPM_CONDITION_IP_LOCAL_PORT and FWPM_CONDITION_IP_REMOTE_PORT: FWP_UINT16.
inline constexpr GUID kConditionIpLocalPort = {
    0x0c1ba1af, 0x5765, 0x453f, {0xaf, 0x22, 0xa8, 0xf7, 0x91, 0xac, 0x77, 0x5b}};
inline constexpr GUID kConditionIpRemotePort = {
    0xc35a604d, 0xd22b, 0x4e1a, {0x91, 0xb4, 0x68, 0xf6, 0x74, 0xee, 0x67, 0x4b}};

// Object flags: FWPM_PROVIDER_FLAG_PERSISTENT, FWPM_SUBLAYER_FLAG_PERSISTENT and
// FWPM_FILTER_FLAG_PERSISTENT, which keep an object in the base filtering engine across
// sessions and reboots until it is deleted.
inline constexpr UINT32 kProviderFlagPersistent = 0x00000001;
inline constexpr UINT32 kSubLayerFlagPersistent = 0x00000001;
inline constexpr UINT32 kFilterFlagPersistent = 0x00000001;

// This system's provider and sublayer (persistent), under which all its filters live.
inline constexpr GUID kProviderKey = {
    0xf3765107, 0xb9da, 0x47a2, {0xa3, 0xfe, 0xda, 0x61, 0x04, 0xc4, 0x93, 0xc5}};
inline constexpr GUID kSubLayerKey = {
    0x5baff8f4, 0x21ab, 0x40e0, {0xb5, 0xaf, 0x0c, 0xbf, 0x05, 0x16, 0x14, 0xb7}};
// Above every sublayer of a lower weight: ours is evaluated first and its block holds.
inline constexpr UINT16 kSubLayerWeight = 0xFFFF;

// A filter's key: this base with its last two bytes set to the filter set and the
// filter's place in it, so that a set's filters can be deleted by key after a crash.
inline constexpr GUID kFilterKeyBase = {
    0x8fb6d579, 0xa80f, 0x41e4, {0x9f, 0x6a, 0x77, 0xf7, 0xb8, 0x64, 0x00, 0x00}};

}  // namespace brisdal::hostnet::wfp
