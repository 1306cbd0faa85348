"""GDAL's side of the grid interoperability tests.

  gdal_grids.py check          exit 0 when GDAL's Python bindings and gdal_translate are there
  gdal_grids.py view FILE      what GDAL reads from an ASCII grid: one line
                               "ncols nrows xll yll cellsize nodata", then every cell value,
                               row by row from the top, one per line (all reals as repr)
  gdal_grids.py make DIR       writes DIR/source.tif (Float64, large coordinates, decimals,
                               nodata holes) and turns it into DIR/gdal.asc with
                               "gdal_translate -of AAIGrid"; prints the source like "view"
"""
import os
import shutil
import subprocess
import sys


def open_gdal():
    from osgeo import gdal
    gdal.UseExceptions()
    # Cell values as doubles: by default GDAL reads decimal ASCII cells as Float32.
    gdal.SetConfigOption("AAIGRID_DATATYPE", "Float64")
    return gdal


def describe(ds):
    gt = ds.GetGeoTransform()
    band = ds.GetRasterBand(1)
    nodata = band.GetNoDataValue()
    xll = gt[0]
    yll = gt[3] + ds.RasterYSize * gt[5]
    lines = [" ".join([str(ds.RasterXSize), str(ds.RasterYSize), repr(xll), repr(yll), repr(gt[1]),
                       repr(nodata)])]
    values = band.ReadAsArray()
    for row in values:
        for v in row:
            lines.append(repr(float(v)))
    return "\n".join(lines) + "\n"


def main():
    cmd = sys.argv[1]
    if cmd == "check":
        open_gdal()
        sys.exit(0 if shutil.which("gdal_translate") else 1)
    gdal = open_gdal()
    if cmd == "view":
        sys.stdout.write(describe(gdal.Open(sys.argv[2])))
    elif cmd == "make":
        folder = sys.argv[2]
        ncols, nrows = 5, 4
        xll, yll, cellsize = 3456789.5, 5678901.25, 89.994067
        drv = gdal.GetDriverByName("GTiff")
        src = os.path.join(folder, "source.tif")
        ds = drv.Create(src, ncols, nrows, 1, gdal.GDT_Float64)
        ds.SetGeoTransform((xll, cellsize, 0.0, yll + nrows * cellsize, 0.0, -cellsize))
        band = ds.GetRasterBand(1)
        band.SetNoDataValue(-9999.0)
        import numpy
        values = numpy.array([[1.5, 2.25, 3.125, 4.0625, -9999.0],
                              [612.375, 0.001, -7.5, 100.0, 5.0],
                              [-9999.0, 1234.5678, 0.1, 42.0, 7.0],
                              [8.0, 9.0, 10.5, 11.0, 12.0]])
        band.WriteArray(values)
        band.FlushCache()
        sys.stdout.write(describe(ds))
        ds = None
        subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", src, os.path.join(folder, "gdal.asc")],
                       check=True)
        # Zone codes: an Int32 grid with the same measures and holes.
        zsrc = os.path.join(folder, "zones.tif")
        ds = drv.Create(zsrc, ncols, nrows, 1, gdal.GDT_Int32)
        ds.SetGeoTransform((xll, cellsize, 0.0, yll + nrows * cellsize, 0.0, -cellsize))
        band = ds.GetRasterBand(1)
        band.SetNoDataValue(-9999)
        band.WriteArray(numpy.where(values == -9999.0, -9999, numpy.arange(ncols * nrows).reshape(nrows, ncols) % 3 + 1))
        ds = None
        subprocess.run(["gdal_translate", "-q", "-of", "AAIGrid", zsrc, os.path.join(folder, "gdal_zones.asc")],
                       check=True)
    else:
        sys.exit("unknown command " + cmd)


if __name__ == "__main__":
    main()
