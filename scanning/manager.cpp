// The source manager: one entry, "DSM_ENTRY", that answers the manager's own requests (open,
// close, list and select sources, open and close one) and passes every other request to the
// source it names.
//
// Sources are shared objects in "sources/" beside the manager, each with the entry "DS_Entry".
// The default source is the one whose product name IMGKIT_SCAN_SOURCE gives, else the first
// by file name. The manager keeps state 2 (loaded) and 3 (open) itself; the sources keep
// states 4 to 7.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <dirent.h>
#include <dlfcn.h>

#include "scan/twain.h"

using namespace twain;

namespace {

struct Source {
  std::string path;
  TW_IDENTITY identity{};
  void* module = nullptr;
  DsEntry entry = nullptr;
};

struct Manager {
  bool open = false;
  TW_UINT32 app_id = 0;
  std::vector<Source> sources;
  size_t next = 0;  // for the listing
  TW_UINT16 condition = TWCC_SUCCESS;
};

Manager& manager() {
  static Manager m;
  return m;
}

extern "C" TW_UINT16 DSM_ENTRY(TW_IDENTITY*, TW_IDENTITY*, TW_UINT32, TW_UINT16, TW_UINT16, void*);

std::string own_directory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&DSM_ENTRY), &info) == 0 || !info.dli_fname) return ".";
  std::string path = info.dli_fname;
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

bool load(Source& s) {
  if (s.module) return true;
  s.module = dlopen(s.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!s.module) return false;
  s.entry = reinterpret_cast<DsEntry>(dlsym(s.module, "DS_Entry"));
  if (!s.entry) {
    dlclose(s.module);
    s.module = nullptr;
    return false;
  }
  return true;
}

void unload(Source& s) {
  if (s.module) dlclose(s.module);
  s.module = nullptr;
  s.entry = nullptr;
}

// Every source that loads and tells its identity, numbered from 1 in file name order.
void find_sources(TW_IDENTITY* origin) {
  Manager& m = manager();
  m.sources.clear();
  std::string dir = own_directory() + "/" + kSourcesDir;
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0) names.push_back(name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    Source s;
    s.path = dir + "/" + name;
    if (!load(s)) continue;
    TW_IDENTITY id{};
    bool told = s.entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_GET, &id) == TWRC_SUCCESS;
    unload(s);
    if (!told) continue;
    id.Id = static_cast<TW_UINT32>(m.sources.size() + 1);
    s.identity = id;
    m.sources.push_back(s);
  }
}

Source* find_by_id(TW_UINT32 id) {
  for (Source& s : manager().sources) {
    if (s.identity.Id == id) return &s;
  }
  return nullptr;
}

Source* default_source() {
  Manager& m = manager();
  if (m.sources.empty()) return nullptr;
  const char* wanted = std::getenv("IMGKIT_SCAN_SOURCE");
  if (wanted && *wanted) {
    for (Source& s : m.sources) {
      if (std::strncmp(s.identity.ProductName, wanted, sizeof s.identity.ProductName) == 0) return &s;
    }
    return nullptr;
  }
  return &m.sources.front();
}

// The source an open request names: by id, else by product name, else the default.
Source* named_source(const TW_IDENTITY& id) {
  if (id.Id != 0) return find_by_id(id.Id);
  if (id.ProductName[0] != '\0') {
    for (Source& s : manager().sources) {
      if (std::strncmp(s.identity.ProductName, id.ProductName, sizeof id.ProductName) == 0) return &s;
    }
    return nullptr;
  }
  return default_source();
}

TW_UINT16 fail(TW_UINT16 condition) {
  manager().condition = condition;
  return TWRC_FAILURE;
}

TW_UINT16 manager_request(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, void* data) {
  Manager& m = manager();
  if (group == DG_CONTROL && dat == DAT_STATUS && msg == MSG_GET) {
    if (!data) return fail(TWCC_BADVALUE);
    auto* status = static_cast<TW_STATUS*>(data);
    status->ConditionCode = m.condition;
    status->Reserved = 0;
    m.condition = TWCC_SUCCESS;
    return TWRC_SUCCESS;
  }
  if (group != DG_CONTROL) return fail(TWCC_BADPROTOCOL);
  if (dat == DAT_PARENT) {
    if (msg == MSG_OPENDSM) {
      if (m.open) return fail(TWCC_SEQERROR);
      m.open = true;
      m.app_id = 1;
      origin->Id = m.app_id;
      find_sources(origin);
      return TWRC_SUCCESS;
    }
    if (msg == MSG_CLOSEDSM) {
      if (!m.open) return fail(TWCC_SEQERROR);
      for (const Source& s : m.sources) {
        if (s.module) return fail(TWCC_SEQERROR);  // a source is still open
      }
      m.open = false;
      m.sources.clear();
      return TWRC_SUCCESS;
    }
    return fail(TWCC_BADPROTOCOL);
  }
  if (dat != DAT_IDENTITY) return fail(TWCC_BADPROTOCOL);
  if (!m.open) return fail(TWCC_SEQERROR);
  if (!data) return fail(TWCC_BADVALUE);
  auto* id = static_cast<TW_IDENTITY*>(data);
  switch (msg) {
    case MSG_GETDEFAULT:
    case MSG_USERSELECT: {
      // There is no dialog: choosing a source is choosing the default one.
      Source* s = default_source();
      if (!s) return fail(TWCC_NODS);
      *id = s->identity;
      return TWRC_SUCCESS;
    }
    case MSG_GETFIRST:
    case MSG_GETNEXT: {
      if (msg == MSG_GETFIRST) m.next = 0;
      if (m.next >= m.sources.size()) return TWRC_ENDOFLIST;
      *id = m.sources[m.next++].identity;
      return TWRC_SUCCESS;
    }
    case MSG_OPENDS: {
      Source* s = named_source(*id);
      if (!s) return fail(TWCC_NODS);
      if (s->module) return fail(TWCC_SEQERROR);
      if (!load(*s)) return fail(TWCC_NODS);
      TW_IDENTITY opened = s->identity;
      if (s->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &opened) != TWRC_SUCCESS) {
        unload(*s);
        return fail(TWCC_BUMMER);
      }
      *id = s->identity;
      return TWRC_SUCCESS;
    }
    case MSG_CLOSEDS: {
      Source* s = find_by_id(id->Id);
      if (!s || !s->module) return fail(TWCC_NODS);
      TW_UINT16 rc = s->entry(origin, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, id);
      if (rc != TWRC_SUCCESS) return rc;  // still open, in a state that may not close
      unload(*s);
      return TWRC_SUCCESS;
    }
    default:
      return fail(TWCC_BADPROTOCOL);
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) TW_UINT16 DSM_ENTRY(TW_IDENTITY* origin, TW_IDENTITY* dest,
                                                                       TW_UINT32 group, TW_UINT16 dat,
                                                                       TW_UINT16 msg, void* data) {
  Manager& m = manager();
  if (!origin) return fail(TWCC_BADVALUE);
  try {
    if (!dest) return manager_request(origin, group, dat, msg, data);
    if (!m.open || origin->Id != m.app_id) return fail(TWCC_SEQERROR);
    Source* s = find_by_id(dest->Id);
    if (!s || !s->module) return fail(TWCC_BADDEST);
    return s->entry(origin, group, dat, msg, data);
  } catch (...) {
    return fail(TWCC_LOWMEMORY);
  }
}
