#!/usr/bin/python3
"""Writes a large update source for bench/upgrade.sh.

  upgrade_source.py DIR [--products 50] [--total-mb 21] [--big-mb 20]

DIR/products.inf3 lists PRODUCTS product inf files (DIR/pNN/product.inf3) that together hold
about TOTAL_MB of metadata, and DIR/big/product.inf3 is one file of about BIG_MB for timing the
parser alone. Each release carries builds for a dozen systems among components, package lists
and release notes, so that, as in real metadata, most bytes are not builds. The build inf file
and checker of the newest Debian 12 release are written as well.
"""

import argparse
import os

SYSTEMS = [
    ("Debian", "12.0", "x86_64", "debian"),
    ("Debian", "11.0", "x86_64", "debian"),
    ("Debian", "12.0", "aarch64", "debian"),
    ("Ubuntu", "22.04", "x86_64", "ubuntu"),
    ("Ubuntu", "24.04", "x86_64", "ubuntu"),
    ("Ubuntu", "24.04", "aarch64", "ubuntu"),
    ("RedHat", "el8", "x86_64", "rhel"),
    ("RedHat", "el9", "x86_64", "rhel"),
    ("CentOS", "7", "x86_64", "centos"),
    ("AlmaLinux", "9", "x86_64", "almalinux"),
    ("Rocky", "9", "x86_64", "rocky"),
    ("CloudLinux", "8", "x86_64", "cloudlinux-core"),
]


def release(n, patch):
    v = "18.0.%d" % patch
    out = ['  <release version="%s" upgrade_allowed_from="18.0.%d" date="2024-%02d-%02d">\n'
           % (v, max(0, patch - 10), 1 + patch % 12, 1 + patch % 28)]
    out.append("    <notes>Release %s of product %d: fixes &amp; improvements. " % (v, n)
               + "Security updates for the web server, mail server and DNS components. " * 3
               + "</notes>\n")
    out.append("    <builds>\n")
    for vendor, osv, arch, name in SYSTEMS:
        out.append('      <build config="r%d/%s-%s-%s.inf3" os_vendor="%s" os_version="%s" '
                   'os_arch="%s" os_name="%s-%s" size="%d"/>\n'
                   % (patch, vendor.lower(), osv, arch, vendor, osv, arch, name, osv,
                      100000 + patch * 7))
    out.append("    </builds>\n")
    for c in range(24):
        out.append('    <component name="component-%d" version="%d.%d.%d" required="%s">'
                   '<package name="kvr-component-%d-core" arch="noarch"/>'
                   '<package name="kvr-component-%d-data" arch="noarch"/></component>\n'
                   % (c, patch, c, n, "yes" if c % 3 == 0 else "no", c, c))
    out.append("  </release>\n")
    return "".join(out)


def product_file(path, n, target_bytes):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    written = 0
    patch = 0
    with open(path, "w") as f:
        head = '<?xml version="1.0" encoding="UTF-8"?>\n<product id="kavri" name="p%d">\n' % n
        f.write(head)
        written += len(head)
        while written < target_bytes:
            r = release(n, patch)
            f.write(r)
            written += len(r)
            patch += 1
        f.write("</product>\n")
    return patch


def main():
    p = argparse.ArgumentParser()
    p.add_argument("dir")
    p.add_argument("--products", type=int, default=50)
    p.add_argument("--total-mb", type=float, default=21)
    p.add_argument("--big-mb", type=float, default=20)
    a = p.parse_args()
    os.makedirs(a.dir, exist_ok=True)
    each = int(a.total_mb * 1e6 / a.products)
    releases = 0
    with open(os.path.join(a.dir, "products.inf3"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<products>\n')
        for n in range(a.products):
            f.write('  <product id="kavri" reference="p%02d/product.inf3"/>\n' % n)
            releases = product_file(os.path.join(a.dir, "p%02d/product.inf3" % n), n, each)
        f.write("</products>\n")
    product_file(os.path.join(a.dir, "big/product.inf3"), 0, int(a.big_mb * 1e6))
    last = releases - 1
    d = os.path.join(a.dir, "p00/r%d" % last)
    os.makedirs(os.path.join(d, "checker"), exist_ok=True)
    with open(os.path.join(d, "debian-12.0-x86_64.inf3"), "w") as f:
        f.write('<build><component name="panel"><examine script="checker/pre.php"/>'
                '</component></build>\n')
    with open(os.path.join(d, "checker/pre.php"), "w") as f:
        f.write("<?php echo \"checker ran\\n\";\n")


if __name__ == "__main__":
    main()
