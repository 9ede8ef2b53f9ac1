# The layers of the library, lowest first. A folder may include headers of, and call functions
# defined in, its own layer and the layers below it; CMake builds one object library per folder
# and links each to the layer below, and the layer check (tests/check_layers.cmake) fails on any
# include or symbol reference that goes upwards without a line in ORBILINK_LAYER_EDGES.
# include/ holds only the export macros and sits below every layer.
set(ORBILINK_LAYERS codec base estimation orbit rtk ambiguity fast control ins server)

# Upward edges the engine really has, "<from> <to>" with the reason beside each.
set(ORBILINK_LAYER_EDGES
  # The orbit processor writes its navigation records through the engine-state block writer and
  # feeds the outside correction-service clients.
  "orbit control"
  # The float driver runs the time-differenced adjustment and sums the slips it found.
  "rtk fast"
  # The float prior and the fix step check their comparison solution against the fast solution
  # of the epoch, and the fast path's datum selection blends two fixes, with the weights of the
  # final-solution choice.
  "rtk control"
  "ambiguity control"
  "fast control"
  # The controller fills the navigation solution that the INS engine takes; the record lives
  # with the INS records.
  "control ins"
)
