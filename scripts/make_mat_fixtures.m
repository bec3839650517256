% Writes the GNU Octave-made MAT fixtures of tests/test_matio.cpp into
% tests/fixtures, from the top of the checkout:
%     octave --no-gui --quiet scripts/make_mat_fixtures.m
% The files are committed; the tests do not need Octave. Rerun this only to
% change them, and review the diff.

fixtures = fullfile(fileparts(mfilename('fullpath')), '..', 'tests', 'fixtures');

% The same cube as scripts/make_mat_fixtures.py: 3 rows x 4 columns x 2 bands,
% band 1 holding 10r + c + 0.75 and band 2 -(100 + 10r + c) - 0.75 for
% zero-based r and c, with 2.9 at (1, 2, 1) and -2.9 at (3, 4, 2).
zeta = zeros(3, 4, 2);
for r = 0:2
  for c = 0:3
    zeta(r + 1, c + 1, 1) = 10 * r + c + 0.75;
    zeta(r + 1, c + 1, 2) = -(100 + 10 * r + c) - 0.75;
  end
end
zeta(1, 2, 1) = 2.9;
zeta(3, 4, 2) = -2.9;
% Saved after the cube; its name sorts first.
alpha = 7 * ones(2, 2);

save('-v7', fullfile(fixtures, 'octave_v7.mat'), 'zeta', 'alpha');
save('-v6', fullfile(fixtures, 'octave_v6.mat'), 'zeta', 'alpha');

% Integer and single-precision images as public data sets ship them.
counts = int16([-32768 32767 0; -7 7 1234]);
save('-v7', fullfile(fixtures, 'octave_v7_int16.mat'), 'counts');
radiance = single([2.9 -2.9 1e10; 0.5 -0.5 7]);
save('-v6', fullfile(fixtures, 'octave_v6_single.mat'), 'radiance');
