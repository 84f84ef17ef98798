# Whether two INI files hold the same sections, keys and values.
import configparser
import sys
def read(name):
    ini = configparser.ConfigParser(interpolation=None)
    ini.read(name)
    return {s: dict(ini[s]) for s in ini.sections()}
sys.exit(0 if read(sys.argv[1]) == read(sys.argv[2]) else 1)
