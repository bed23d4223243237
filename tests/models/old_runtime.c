/* A stand-in for an ONNX Runtime older than 1.17: it offers API versions up to 16 only,
   so asking it for version 17 gives no function table. */
#include <stddef.h>
#include <stdint.h>

typedef struct {
    const void* (*get_api)(uint32_t version);
    const char* (*get_version_string)(void);
} ApiBase;

static const int table_stand_in = 0;

static const void* get_api(uint32_t version) { return version <= 16 ? &table_stand_in : NULL; }
static const char* get_version_string(void) { return "1.16.3"; }

static const ApiBase base = {get_api, get_version_string};

const ApiBase* OrtGetApiBase(void) { return &base; }
