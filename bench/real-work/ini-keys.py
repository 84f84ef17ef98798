# Changes key2 in every tenth section of an INI file with configparser.
import configparser
import sys
ini = configparser.ConfigParser(interpolation=None)
ini.read(sys.argv[1])
for i in range(int(sys.argv[2]) // 10):
    ini.set("section%05d" % (i * 10), "key2", "changed%d" % i)
with open(sys.argv[1], "w") as f:
    ini.write(f)
