/* What the vizezu library exports: everything else in it is hidden. */
#ifndef VIZEZU_EXPORT_H
#define VIZEZU_EXPORT_H

#if defined(VIZEZU_STATIC)
#define VIZEZU_API
#elif defined(_WIN32)
#if defined(VIZEZU_BUILDING)
#define VIZEZU_API __declspec(dllexport)
#else
#define VIZEZU_API __declspec(dllimport)
#endif
#else
#define VIZEZU_API __attribute__((visibility("default")))
#endif

#endif
