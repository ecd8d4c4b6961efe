// The codec's mixer controls as an ALSA control plug-in ("simcodec"): alsa-lib loads it
// for the control device audiosource0, so the simple mixer, amixer and the firmware all go
// through the real library. The controls' state lives in a text file named by
// SIM_CODEC_STATE, read on every access and rewritten on every write under flock, so every
// process that opens the device sees the same codec.
#include <alsa/asoundlib.h>
#include <alsa/control_external.h>

#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Looked up anew for each StateFile, so a change of the variable takes effect at the next access.
// Unset or empty makes that access fail with -ENOENT.
constexpr const char *kStateVariable = "SIM_CODEC_STATE";
// The simple mixer gives dB only to elements whose name ends in "Playback Volume"; it
// strips the suffix, so the simple controls carry the codec's own names.
constexpr const char *kVolumeSuffix = " Playback Volume";

// The fixed side of a control; what can change is in Control. A raw value r of a volume stands for
// (min_cdb + r * step_cdb) / 100 dB.
struct ControlSpec {
  const char *name;  // the simple control's name, as in the state file
  // An enumerated control is listed without the volume suffix and has no dB scale, so its three
  // scale fields stay zero.
  bool enumerated;
  // Volumes: the dB scale in hundredths, from min_cdb in steps of step_cdb.
  int min_cdb;
  int step_cdb;
  // The highest raw value, not the number of positions: 48 steps of 0.5 dB from -12 dB end at +12
  // dB and give 49 positions.
  long steps;
};
// A control's place here is its key in every callback and its index in State, and find_elem takes
// numid as this index plus one. Inserting an entry in the middle renumbers the ones after it.
constexpr ControlSpec kControls[] = {
    {"CRAM VCE Control", true, 0, 0, 0},
    {"CRAM RX Boost", false, 0, 50, 48},            // 0 to +24 dB
    {"CRAM RX AGC Release Max", false, 0, 50, 48},  // 0 to +24 dB
    {"CRAM RXIN Gain", false, -1200, 50, 48},       // -12 to +12 dB
};
constexpr unsigned kControlCount = std::size(kControls);

// One control's state: its values (dB for volumes; the item's name for the enumeration),
// and the switches that shape it.
struct Control {
  // One value or two, never none: parse_state refuses an empty list, and read_integer relies on
  // that when it takes the last value.
  std::vector<double> db{0, 0};
  // Kept as a name rather than an index, so it does not depend on the order of the items.
  std::string item = "Off";
  std::vector<std::string> items{"Off", "On"};
  // A mono control reports and takes one value instead of two.
  bool mono = false;
  // Makes writes fail with -EIO; reads go on as usual.
  bool failing = false;
};

// A fresh State holds the power-up values, and parsing replaces only what the text names.
struct State {
  Control controls[kControlCount];
};

// Blank text gives "" early, as substr would throw for a start of npos. A carriage return is
// dropped only at the end, where CRLF line ends leave it.
std::string trim(const std::string &text) {
  size_t begin = text.find_first_not_of(" \t");
  size_t end = text.find_last_not_of(" \t\r");
  return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
}

// Matches the whole name, case included. Callers must test for -1 before they use the result as an
// index.
int control_index(const std::string &name) {
  for (unsigned i = 0; i < kControlCount; ++i)
    if (name == kControls[i].name)
      return static_cast<int>(i);
  return -1;
}

// Returns the error code so that a caller can report and give up in one statement.
int complain(const char *path, int line, const std::string &what) {
  fprintf(stderr, "simcodec: %s:%d: %s\n", path, line, what.c_str());
  return -EINVAL;
}

// Parses the state text; a missing file is the codec as it powers up.
int parse_state(const char *path, const std::string &text, State &state) {
  std::istringstream lines(text);
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    // Blank and comment lines count too, so the number reported is the line's place in the file.
    ++number;
    line = trim(line);
    if (line.empty() || line[0] == '#')
      continue;
    // Splits at the first "=", so a value may itself contain one.
    size_t equals = line.find('=');
    if (equals == std::string::npos)
      return complain(path, number, "expected '<name> = <value>'");
    std::string key = trim(line.substr(0, equals));
    std::string value = trim(line.substr(equals + 1));

    // For these two keys the control's name is the value, as in "mono = CRAM RX Boost". Such a
    // line only switches a flag on; leaving the line out keeps it off.
    if (key == "fail" || key == "mono") {
      int index = control_index(value);
      if (index < 0)
        return complain(path, number, "no control '" + value + "'");
      (key == "fail" ? state.controls[index].failing : state.controls[index].mono) = true;
      continue;
    }
    // "items CRAM VCE Control = Off|Low|High" replaces the default list with three items, each
    // trimmed.
    if (key.rfind("items ", 0) == 0) {
      int index = control_index(trim(key.substr(6)));
      if (index < 0 || !kControls[index].enumerated)
        return complain(path, number, "no enumerated control '" + key.substr(6) + "'");
      std::vector<std::string> items;
      std::istringstream parts(value);
      for (std::string item; std::getline(parts, item, '|');)
        items.push_back(trim(item));
      if (items.empty())
        return complain(path, number, "no items");
      state.controls[index].items = items;
      continue;
    }
    int index = control_index(key);
    if (index < 0)
      return complain(path, number, "no control '" + key + "'");
    Control &control = state.controls[index];
    // The item is not checked against the list here, because the "items" line may come later in
    // the file. read_enumerated settles what an unlisted name reads as.
    if (kControls[index].enumerated) {
      control.item = value;
      continue;
    }
    std::istringstream numbers(value);
    // Drops the default pair first; otherwise the parsed numbers would be added behind it.
    control.db.clear();
    for (double db; numbers >> db;)
      control.db.push_back(db);
    // The loop ends at the first thing that is not a number. "3.5 abc" stops before the end of the
    // text and is refused, as are three values.
    if (control.db.empty() || control.db.size() > 2 || !numbers.eof())
      return complain(path, number, "expected one or two dB values");
  }
  return 0;
}

std::string format_db(double db) {
  char text[32];
  snprintf(text, sizeof text, "%.2f", db);
  return text;
}

// Writes the syntax parse_state reads, so a save followed by a load gives the same controls.
// Comments in the file are not part of State and are gone after the first save.
std::string format_state(const State &state) {
  std::string text;
  for (unsigned i = 0; i < kControlCount; ++i) {
    const Control &control = state.controls[i];
    text += std::string(kControls[i].name) + " = ";
    if (kControls[i].enumerated) {
      text += control.item + "\n";
      continue;
    }
    for (size_t c = 0; c < control.db.size(); ++c)
      text += (c ? " " : "") + format_db(control.db[c]);
    text += "\n";
  }
  // The switches follow the values, and only where they differ from the defaults, so an untouched
  // codec is saved as one line per control.
  for (unsigned i = 0; i < kControlCount; ++i) {
    const Control &control = state.controls[i];
    if (kControls[i].enumerated && control.items != std::vector<std::string>{"Off", "On"}) {
      text += std::string("items ") + kControls[i].name + " = ";
      for (size_t n = 0; n < control.items.size(); ++n)
        text += (n ? "|" : "") + control.items[n];
      text += "\n";
    }
    if (control.mono)
      text += std::string("mono = ") + kControls[i].name + "\n";
    if (control.failing)
      text += std::string("fail = ") + kControls[i].name + "\n";
  }
  return text;
}

// The state file, locked for the life of this object: shared to read, exclusive to write.
class StateFile {
public:
  // Opens, locks and parses in one go. The constructor cannot return a code, so callers must check
  // error() before they use state().
  explicit StateFile(bool exclusive) {
    path_ = getenv(kStateVariable);
    if (!path_ || !*path_) {
      fprintf(stderr, "simcodec: %s names no state file\n", kStateVariable);
      error_ = -ENOENT;
      return;
    }
    fd_ = open(path_, exclusive ? O_RDWR | O_CREAT : O_RDONLY, 0644);
    // A reader that finds no file gets the power-up state and creates nothing; only a writer
    // brings the file into being.
    if (fd_ < 0 && !exclusive && errno == ENOENT) {
      error_ = parse_state(path_, "", state_);
      return;
    }
    // flock waits until the other holders are done, so the text read below is never one that
    // another process is halfway through saving.
    if (fd_ < 0 || flock(fd_, exclusive ? LOCK_EX : LOCK_SH) < 0) {
      error_ = -errno;
      fprintf(stderr, "simcodec: %s: %s\n", path_, strerror(errno));
      return;
    }
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd_, buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<size_t>(n));
    error_ = parse_state(path_, text, state_);
  }
  // Closing the descriptor also releases the lock, so a read, change and save within one object's
  // life is a single step for other processes.
  ~StateFile() {
    if (fd_ >= 0)
      close(fd_);
  }
  StateFile(const StateFile &) = delete;
  StateFile &operator=(const StateFile &) = delete;

  int error() const { return error_; }
  State &state() { return state_; }

  // Needs an object opened as exclusive. The file is rewritten in place because the lock belongs
  // to this very file: a process waiting on it would otherwise wake up holding a replaced one.
  // Truncating first keeps the tail of a longer old text from surviving, and pwrite names offset 0
  // because reading has moved the file position.
  int save() {
    std::string text = format_state(state_);
    if (ftruncate(fd_, 0) < 0 ||
        pwrite(fd_, text.data(), text.size(), 0) != static_cast<ssize_t>(text.size()))
      return -errno;
    return 0;
  }

private:
  const char *path_ = nullptr;
  int fd_ = -1;
  int error_ = 0;
  State state_;
};

// Rounds to the nearest step and clamps to the scale. For "CRAM RXIN Gain", 3.3 dB gives (330 +
// 1200) / 50 = 30.6, so 31, while 20 dB gives 64 and is held at 48.
long db_to_raw(const ControlSpec &spec, double db) {
  long raw = std::lround((db * 100 - spec.min_cdb) / spec.step_cdb);
  return raw < 0 ? 0 : raw > spec.steps ? spec.steps : raw;
}

// The inverse on the grid: raw 31 of "CRAM RXIN Gain" is (-1200 + 31 * 50) / 100 = 3.5 dB.
double raw_to_db(const ControlSpec &spec, long raw) {
  return (spec.min_cdb + raw * spec.step_cdb) / 100.0;
}

int elem_count(snd_ctl_ext_t *) { return kControlCount; }

int elem_list(snd_ctl_ext_t *, unsigned int offset, snd_ctl_elem_id_t *id) {
  if (offset >= kControlCount)
    return -EINVAL;
  const ControlSpec &spec = kControls[offset];
  // find_elem compares with a name built the same way, so the two must change together.
  std::string name = std::string(spec.name) + (spec.enumerated ? "" : kVolumeSuffix);
  snd_ctl_elem_id_set_interface(id, SND_CTL_ELEM_IFACE_MIXER);
  snd_ctl_elem_id_set_name(id, name.c_str());
  return 0;
}

// Turns an element id into the key the other callbacks receive. numid counts from 1 and 0 means
// unset, in which case the name decides.
snd_ctl_ext_key_t find_elem(snd_ctl_ext_t *, const snd_ctl_elem_id_t *id) {
  unsigned numid = snd_ctl_elem_id_get_numid(id);
  if (numid > 0 && numid <= kControlCount)
    return numid - 1;
  std::string name = snd_ctl_elem_id_get_name(id);
  for (unsigned i = 0; i < kControlCount; ++i) {
    const ControlSpec &spec = kControls[i];
    if (name == std::string(spec.name) + (spec.enumerated ? "" : kVolumeSuffix))
      return i;
  }
  return SND_CTL_EXT_KEY_NOT_FOUND;
}

int get_attribute(snd_ctl_ext_t *, snd_ctl_ext_key_t key, int *type, unsigned int *access,
                  unsigned int *count) {
  if (key >= kControlCount)
    return -EINVAL;
  // The number of values depends on the "mono" line, so even this query reads the file, and a
  // malformed one is reported here.
  StateFile file(false);
  if (file.error())
    return file.error();
  // Volumes announce their dB scale as readable through a callback, which is what leads alsa-lib
  // to tlv_read. The enumeration has no scale and leaves those flags out.
  const ControlSpec &spec = kControls[key];
  if (spec.enumerated) {
    *type = SND_CTL_ELEM_TYPE_ENUMERATED;
    *access = SND_CTL_EXT_ACCESS_READWRITE;
    *count = 1;
  } else {
    *type = SND_CTL_ELEM_TYPE_INTEGER;
    *access = SND_CTL_EXT_ACCESS_READWRITE | SND_CTL_EXT_ACCESS_TLV_READ |
              SND_CTL_EXT_ACCESS_TLV_CALLBACK;
    *count = file.state().controls[key].mono ? 1 : 2;
  }
  return 0;
}

// The range is in raw steps, not dB; the dB meaning comes from tlv_read.
int get_integer_info(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *min, long *max, long *step) {
  *min = 0;
  *max = kControls[key].steps;
  *step = 1;
  return 0;
}

int get_enumerated_info(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned int *items) {
  StateFile file(false);
  if (file.error())
    return file.error();
  *items = static_cast<unsigned>(file.state().controls[key].items.size());
  return 0;
}

int get_enumerated_name(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned int item, char *name,
                        size_t max) {
  StateFile file(false);
  if (file.error())
    return file.error();
  const std::vector<std::string> &items = file.state().controls[key].items;
  // The list can be shorter in the file than when the caller asked for its size, as each call
  // reads it afresh.
  if (item >= items.size())
    return -EINVAL;
  snprintf(name, max, "%s", items[item].c_str());
  return 0;
}

int read_integer(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *value) {
  StateFile file(false);
  if (file.error())
    return file.error();
  const Control &control = file.state().controls[key];
  // A stereo control with a single value in the file uses it for both channels: "CRAM RX Boost =
  // 6" reads as 12 and 12.
  size_t channels = control.mono ? 1 : 2;
  for (size_t c = 0; c < channels; ++c)
    value[c] = db_to_raw(kControls[key], control.db[std::min(c, control.db.size() - 1)]);
  return 0;
}

int read_enumerated(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned int *items) {
  StateFile file(false);
  if (file.error())
    return file.error();
  const Control &control = file.state().controls[key];
  // Item 0 is the answer when the stored name is not in the list. With duplicate names the last
  // match wins.
  items[0] = 0;
  for (size_t i = 0; i < control.items.size(); ++i)
    if (control.items[i] == control.item)
      items[0] = static_cast<unsigned>(i);
  return 0;
}

// Changes one control under the exclusive lock: change returns whether the value changed,
// or a negative code. A write returns 1 when the value changed, as a kernel driver's put
// does.
template <class Change> int write_control(snd_ctl_ext_key_t key, Change change) {
  // The exclusive lock is held from before the read until after the save, so two processes writing
  // different controls cannot undo each other's change.
  StateFile file(true);
  if (file.error())
    return file.error();
  Control &control = file.state().controls[key];
  // Tested before the change, so a failing control leaves the file as it was.
  if (control.failing)
    return -EIO;
  int changed = change(control);
  if (changed < 0)
    return changed;
  // Saves even when nothing changed; the caller still gets 0 then.
  int r = file.save();
  return r < 0 ? r : changed;
}

int write_integer(snd_ctl_ext_t *, snd_ctl_ext_key_t key, long *value) {
  return write_control(key, [&](Control &control) {
    std::vector<double> db;
    for (size_t c = 0; c < (control.mono ? 1u : 2u); ++c)
      db.push_back(raw_to_db(kControls[key], value[c]));
    // Compares the stored dB lists, not raw steps. A stereo control stored as the single value 6
    // counts as changed when 6 dB is written to both channels, because one value becomes two.
    bool changed = db != control.db;
    control.db = db;
    return changed ? 1 : 0;
  });
}

int write_enumerated(snd_ctl_ext_t *, snd_ctl_ext_key_t key, unsigned int *items) {
  return write_control(key, [&](Control &control) {
    // Refused before the control is touched; the negative code makes write_control return without
    // saving.
    if (items[0] >= control.items.size())
      return -EINVAL;
    bool changed = control.item != control.items[items[0]];
    control.item = control.items[items[0]];
    return changed ? 1 : 0;
  });
}

int tlv_read(snd_ctl_ext_t *, snd_ctl_ext_key_t key, int op_flag, unsigned int, unsigned int *tlv,
             unsigned int tlv_size) {
  // Zero asks to read the scale. It is fixed, so the other operations are turned down.
  if (op_flag != 0)
    return -ENXIO;
  if (key >= kControlCount || kControls[key].enumerated)
    return -ENXIO;
  // The size is in bytes and the answer takes four words: type, payload length (8 bytes), minimum
  // and step.
  if (tlv_size < 4 * sizeof(unsigned int))
    return -ENOMEM;
  tlv[0] = SND_CTL_TLVT_DB_SCALE;
  tlv[1] = 2 * sizeof(unsigned int);
  // A negative minimum such as -1200 travels as its unsigned bit pattern, and the reader turns it
  // back into a signed number.
  tlv[2] = static_cast<unsigned>(kControls[key].min_cdb);
  tlv[3] = static_cast<unsigned>(kControls[key].step_cdb);
  return 0;
}

// Frees what the open function below allocated; alsa-lib calls it when the control device is
// closed.
void close_ctl(snd_ctl_ext_t *ext) { delete ext; }

// Shared by every open device and kept for the life of the plug-in, since each ext stores only a
// pointer to it. Callbacks not set here stay null.
const snd_ctl_ext_callback_t kCallbacks = [] {
  snd_ctl_ext_callback_t callbacks{};
  callbacks.close = close_ctl;
  callbacks.elem_count = elem_count;
  callbacks.elem_list = elem_list;
  callbacks.find_elem = find_elem;
  callbacks.get_attribute = get_attribute;
  callbacks.get_integer_info = get_integer_info;
  callbacks.get_enumerated_info = get_enumerated_info;
  callbacks.get_enumerated_name = get_enumerated_name;
  callbacks.read_integer = read_integer;
  callbacks.read_enumerated = read_enumerated;
  callbacks.write_integer = write_integer;
  callbacks.write_enumerated = write_enumerated;
  return callbacks;
}();

}  // namespace

#pragma GCC visibility push(default)
extern "C" {

SND_CTL_PLUGIN_DEFINE_FUNC(simcodec) {
  (void)root;
  snd_config_iterator_t i, next;
  // Refuses any field it does not know, so a misspelt entry in the ALSA configuration makes the
  // open fail instead of being ignored.
  snd_config_for_each(i, next, conf) {
    const char *id = nullptr;
    if (snd_config_get_id(snd_config_iterator_entry(i), &id) < 0)
      continue;
    if (strcmp(id, "comment") == 0 || strcmp(id, "type") == 0 || strcmp(id, "hint") == 0)
      continue;
    SNDERR("Unknown field %s", id);
    return -EINVAL;
  }

  auto *ext = new snd_ctl_ext_t{};
  ext->version = SND_CTL_EXT_VERSION;
  ext->card_idx = 0;
  snprintf(ext->id, sizeof ext->id, "simcodec");
  snprintf(ext->driver, sizeof ext->driver, "simcodec");
  snprintf(ext->name, sizeof ext->name, "Simulated codec");
  snprintf(ext->longname, sizeof ext->longname, "Simulated codec mixer controls");
  snprintf(ext->mixername, sizeof ext->mixername, "Simulated codec");
  // There is no descriptor to wait on, so a change made by another process is seen at the next
  // read and not as an event.
  ext->poll_fd = -1;
  ext->callback = &kCallbacks;
  // Goes with the TLV callback flag that get_attribute sets for volumes.
  ext->tlv.c = tlv_read;
  int r = snd_ctl_ext_create(ext, name, mode);
  if (r < 0) {
    // No handle exists after a failed create, so close_ctl will not run and the object has to be
    // freed here.
    delete ext;
    return r;
  }
  *handlep = ext->handle;
  return 0;
}
// Exports the symbol by which alsa-lib recognises the plug-in; it must carry the same name as the
// function above.
SND_CTL_PLUGIN_SYMBOL(simcodec)
}
#pragma GCC visibility pop
