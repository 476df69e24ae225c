/*
 * Gives marked functions unmangled C names and default symbol visibility.
 */
#pragma once

#define ORV_NET_API extern "C" __attribute__((visibility("default")))
